import QtQuick
import QtQuick.Controls.impl
import QtQuick.Templates as T
import Velmora

// A choice chip: outlined, or filled with a tick when selected.
T.Button {
    id: chip

    checkable: false
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: 32
    leftPadding: checked ? 8 : 16
    rightPadding: 16
    spacing: 8
    font.pixelSize: 14
    font.weight: Font.Medium
    font.capitalization: Font.MixedCase
    focusPolicy: Qt.StrongFocus

    icon.source: checked ? Qt.resolvedUrl("../icons/check-lg.svg") : ""
    icon.width: 18
    icon.height: 18
    icon.color: Theme.onSecondaryContainer

    contentItem: IconLabel {
        spacing: chip.spacing
        icon: chip.icon
        text: chip.text
        font: chip.font
        color: chip.checked ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    }

    background: Rectangle {
        radius: 8
        color: chip.checked ? Theme.secondaryContainer : "transparent"
        border.width: chip.checked ? 0 : 1
        border.color: Theme.outline
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.onSurface
            opacity: chip.down ? 0.12 : (chip.hovered || chip.visualFocus) ? 0.08 : 0
        }
    }
}
