import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Velmora

// The application frame: the theme of the system's light or dark setting,
// the one root screen, and the message area at the bottom of the window.
Page {
    id: app

    required property QtObject controller
    property bool dark: false

    anchors.fill: parent
    title: "Velmora"
    focus: true

    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.raised
    Material.foreground: Theme.onSurface

    Binding {
        target: Theme
        property: "dark"
        value: app.dark
    }

    background: Rectangle {
        color: Theme.surface
        // The remote page covers it all: each video frame would draw it again for nothing.
        visible: !home.remote
    }

    AppModel {
        id: appModel
        controller: app.controller
    }

    HomePage {
        id: home
        objectName: "homePage"
        anchors.fill: parent
        app: appModel
        notices: noticeArea
        focus: true
    }

    NoticeArea {
        id: noticeArea
        objectName: "notices"
    }
}
