import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// A setting with its explanation and a switch at the end.
RowLayout {
    id: row

    property string title
    property string subtitle
    property alias checked: toggle.checked
    property alias toggle: toggle
    signal toggled(bool on)

    Layout.fillWidth: true
    spacing: 16

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        VText {
            Layout.fillWidth: true
            text: row.title
            font.pixelSize: 16
            color: toggle.enabled ? Theme.onSurface : Theme.alpha(Theme.onSurface, 0.38)
        }
        VText {
            Layout.fillWidth: true
            visible: text !== ""
            text: row.subtitle
            color: Theme.onSurfaceVariant
        }
    }
    VSwitch {
        id: toggle
        objectName: "switch"
        Layout.alignment: Qt.AlignVCenter
        onToggled: row.toggled(checked)
    }
}
