import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The application frame: title, theme, and the one root screen.
Page {
    id: app

    required property QtObject controller
    property bool dark: false

    anchors.fill: parent
    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: "#0B7A75"
    Material.accent: "#0B7A75"

    Label {
        anchors.centerIn: parent
        text: "Velmora"
        font.pixelSize: 28
    }
}
