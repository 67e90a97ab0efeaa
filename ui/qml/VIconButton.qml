import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Velmora

// A round icon button with its tooltip.
T.ToolButton {
    id: control

    property string iconName
    property string tip
    property color iconColor: Theme.onSurfaceVariant

    implicitWidth: 40
    implicitHeight: 40
    padding: 10
    focusPolicy: Qt.StrongFocus
    Accessible.name: tip

    icon.source: iconName ? Qt.resolvedUrl("../icons/" + iconName + ".svg") : ""
    icon.width: 20
    icon.height: 20
    icon.color: !enabled ? Theme.alpha(Theme.onSurface, 0.38) : checked ? Theme.primary : iconColor

    contentItem: IconLabel {
        icon: control.icon
        display: AbstractButton.IconOnly
    }

    background: Rectangle {
        radius: width / 2
        color: control.icon.color
        opacity: !control.enabled ? 0 : (control.down || control.checked) ? 0.12 : (control.hovered || control.visualFocus) ? 0.08 : 0
    }

    ToolTip.text: tip
    ToolTip.visible: tip !== "" && (hovered || visualFocus)
    ToolTip.delay: 500
}
