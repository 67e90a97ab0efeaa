import QtQuick
import QtQuick.Layouts
import Velmora

// A card of the home layout: a title line and its items stacked under it.
Rectangle {
    id: card

    property string title
    property color contentColor: Theme.onSurface
    default property alias items: column.data

    color: Theme.card
    radius: 12
    implicitHeight: column.implicitHeight + 32
    Layout.fillWidth: true

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 12

        VText {
            objectName: "cardTitle"
            Layout.fillWidth: true
            visible: card.title !== ""
            text: card.title
            style: VText.Title
            color: card.contentColor
        }
    }
}
