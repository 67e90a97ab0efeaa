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
}
