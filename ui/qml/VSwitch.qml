import QtQuick
import QtQuick.Templates as T
import Velmora

// A switch: a pill-shaped track and its thumb, larger when on.
T.Switch {
    id: control

    implicitWidth: 52
    implicitHeight: 32
    padding: 0
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        width: 52
        height: 32
        radius: 16
        color: !control.enabled ? Theme.alpha(Theme.onSurface, 0.12)
             : control.checked ? Theme.primary : Theme.surfaceVariant
        border.width: control.checked ? 0 : 2
        border.color: control.enabled ? Theme.outline : Theme.alpha(Theme.onSurface, 0.12)

        Rectangle {
            readonly property int size: control.checked ? 24 : 16
            x: control.checked ? parent.width - size - 4 : 8
            anchors.verticalCenter: parent.verticalCenter
            width: size
            height: size
            radius: size / 2
            color: !control.enabled ? Theme.alpha(Theme.onSurface, 0.38)
                 : control.checked ? Theme.onPrimary : Theme.outline
            Behavior on x { NumberAnimation { duration: 120 } }
        }
        // The state layer around the thumb.
        Rectangle {
            x: (control.checked ? parent.width - 16 : 16) - width / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: control.checked ? Theme.primary : Theme.onSurface
            opacity: !control.enabled ? 0 : control.down ? 0.12 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
    }
    contentItem: Item {}
}
