import QtQuick
import QtQuick.Controls.impl

// One icon of the shipped set, tinted.
IconImage {
    property string iconName
    property int size: 20

    source: iconName ? Qt.resolvedUrl("../icons/" + iconName + ".svg") : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
}
