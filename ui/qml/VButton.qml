import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Velmora

// The filled, outlined and text buttons, pill-shaped.
T.Button {
    id: control

    enum Kind { Filled, Outlined, Text, Tonal }
    property int kind: VButton.Filled
    property string iconName

    readonly property color contentColor: !enabled ? Theme.alpha(Theme.onSurface, 0.38)
        : kind === VButton.Filled ? Theme.onPrimary
        : kind === VButton.Tonal ? Theme.onSecondaryContainer : Theme.primary

    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: kind === VButton.Text ? 12 : (iconName ? 16 : 24)
    rightPadding: kind === VButton.Text ? 12 : 24
    topPadding: 10
    bottomPadding: 10
    spacing: 8
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    focusPolicy: Qt.StrongFocus

    icon.source: iconName ? Qt.resolvedUrl("../icons/" + iconName + ".svg") : ""
    icon.width: 18
    icon.height: 18
    icon.color: contentColor

    contentItem: IconLabel {
        spacing: control.spacing
        display: control.display
        icon: control.icon
        text: control.text
        font: control.font
        color: control.contentColor
    }

    background: Rectangle {
        implicitWidth: 48
        implicitHeight: 40
        radius: height / 2
        color: !control.enabled ? (control.kind === VButton.Filled || control.kind === VButton.Tonal
                                   ? Theme.alpha(Theme.onSurface, 0.12) : "transparent")
             : control.kind === VButton.Filled ? Theme.primary
             : control.kind === VButton.Tonal ? Theme.secondaryContainer : "transparent"
        border.width: control.kind === VButton.Outlined ? 1 : 0
        border.color: control.enabled ? Theme.outline : Theme.alpha(Theme.onSurface, 0.12)

        // The state layer: hover, focus and press.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.contentColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : (control.hovered || control.visualFocus) ? 0.08 : 0
        }
    }
}
