import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// A menu under its button, ending at the button's right edge. Popups do not
// inherit the window's theme, so it sets its own.
Menu {
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.background: Theme.raised
    Material.foreground: Theme.onSurface

    x: parent ? parent.width - width : 0
    y: parent ? parent.height : 0

    // A thin outline sets it off the card under it, shadow or not.
    background: Rectangle {
        implicitWidth: 280
        implicitHeight: 40
        radius: 4
        color: Theme.raised
        border.width: 1
        border.color: Theme.outlineVariant
    }
}
