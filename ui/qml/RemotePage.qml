import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Velmora

// The viewer's screen during a session: the remote device's live image,
// with pointer, wheel and keys on it forwarded to the host. A fresh page is
// made for each session id.
Rectangle {
    id: page

    required property AppModel app
    required property string sessionId

    property bool showTextBar: false
    // Full screen: the window over its whole monitor, the tools floating over the image.
    readonly property bool fullScreen: fullScreenWindow.active
    property bool toolsOpen: false
    property real toolsAt: 0.4

    objectName: "remotePage"
    // Black only beside the image once it shows: each frame redraws the
    // window, and a software OpenGL pays for every layer under the image.
    readonly property bool imageShown: box.visible && view.videoWidth > 0
    color: imageShown ? "transparent" : "black"

    RemoteView {
        id: view
        objectName: "remoteView"
        controller: page.app.controller
        sessionId: page.sessionId
        videoSink: video.videoSink
    }

    FullScreen {
        id: fullScreenWindow
        window: page.Window.window
    }

    // The back action never leaves the page; in full screen it leaves full screen.
    Keys.onBackPressed: function (event) {
        event.accepted = true;
        if (page.fullScreen)
            page.toggleFullScreen();
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar: the remote device and the tools.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 56
            color: Theme.surface
            visible: !page.fullScreen

            RowLayout {
                id: titleRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 4

                VText {
                    objectName: "remoteTitle"
                    Layout.fillWidth: true
                    style: VText.Title
                    elide: Text.ElideRight
                    wrapMode: Text.NoWrap
                    text: view.title
                }
                Row {
                    id: tools
                    objectName: "remoteTools"
                    // In full screen the same tools sit in the floating panel.
                    parent: page.fullScreen ? floating.toolsHolder : titleRow
                    spacing: 0

                    Repeater {
                        model: view.viewOnly || !view.remoteIsAndroid ? [] : [
                            { action: "back", text: "Retour" },
                            { action: "home", text: "Accueil" },
                            { action: "recents", text: "Applications récentes" }
                        ]
                        delegate: VButton {
                            required property var modelData
                            objectName: "remoteNav_" + modelData.action
                            kind: VButton.Text
                            text: modelData.text
                            onClicked: view.sendNav(modelData.action)
                        }
                    }
                    VIconButton {
                        objectName: "remoteRightClick"
                        visible: !view.viewOnly && !view.remoteIsAndroid
                        iconName: "three-dots-vertical"
                        tip: "Clic droit au prochain appui"
                        checkable: true
                        checked: view.rightClickNext
                        onToggled: view.rightClickNext = checked
                    }
                    VIconButton {
                        objectName: "remoteTextTool"
                        visible: !view.viewOnly
                        iconName: "pencil"
                        tip: "Écrire du texte"
                        checkable: true
                        checked: page.showTextBar
                        onToggled: page.showTextBar = checked
                    }
                    VIconButton {
                        objectName: "remoteSendFiles"
                        visible: !view.viewOnly
                        iconName: "upload"
                        tip: "Envoyer des fichiers"
                        onClicked: page.app.sendFiles()
                    }
                    DeviceMenuButton {
                        remote: view
                        visible: offered
                    }
                    VIconButton {
                        objectName: "remoteFullScreen"
                        iconName: page.fullScreen ? "fullscreen-exit" : "fullscreen"
                        tip: page.fullScreen ? "Quitter le plein écran" : "Plein écran"
                        onClicked: page.toggleFullScreen()
                    }
                    VIconButton {
                        objectName: "remoteEndButton"
                        iconName: "stop-fill"
                        tip: "Terminer la session"
                        onClicked: page.app.endSession()
                    }
                }
            }
        }

        // The screen area: the image in a box of its own shape, centred.
        Item {
            id: area
            objectName: "remoteScreen"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                objectName: "remoteUnlock"
                anchors.fill: parent
                active: view.locked
                visible: active
                sourceComponent: UnlockPanel {
                    remote: view
                    patternOffered: view.remoteIsAndroid
                }
            }
            Waiting {
                objectName: "remoteWaitingPeer"
                visible: !view.locked && !view.showsVideo
                text: "En attente de l’autre appareil…"
            }
            Waiting {
                objectName: "remoteWaitingImage"
                visible: !view.locked && view.waitingForImage
                text: "En attente de l’image. Si l’appareil demande l’accord de partager son écran, il doit être donné sur place."
            }

            // The image's rectangle in the area, and black bands on its four sides.
            Item {
                id: image
                x: box.x + video.contentRect.x
                y: box.y + video.contentRect.y
                width: video.contentRect.width
                height: video.contentRect.height
            }
            Rectangle {
                visible: page.imageShown
                color: "black"
                width: area.width
                height: image.y
            }
            Rectangle {
                visible: page.imageShown
                color: "black"
                y: image.y + image.height
                width: area.width
                height: area.height - y
            }
            Rectangle {
                visible: page.imageShown
                color: "black"
                y: image.y
                width: image.x
                height: image.height
            }
            Rectangle {
                visible: page.imageShown
                color: "black"
                x: image.x + image.width
                y: image.y
                width: area.width - x
                height: image.height
            }

            RemoteInputArea {
                id: box
                objectName: "remoteVideoBox"
                view: view
                visible: !view.locked && view.showsVideo && !view.waitingForImage
                focus: true
                anchors.centerIn: parent
                width: Math.min(area.width, area.height * view.aspectRatio)
                height: Math.min(area.height, area.width / view.aspectRatio)

                VideoOutput {
                    id: video
                    objectName: "remoteVideo"
                    anchors.fill: parent
                    fillMode: VideoOutput.PreserveAspectFit
                    orientation: -view.rotation
                    smooth: false
                }
                onVisibleChanged: if (visible)
                    forceActiveFocus()
            }

            FloatingTools {
                id: floating
                visible: page.fullScreen
                tools: tools
                open: page.toolsOpen
                at: page.toolsAt
                onToggled: page.toolsOpen = !page.toolsOpen
                onDragged: at => page.toolsAt = at
            }
        }

        FileTransferBar {
            Layout.fillWidth: true
            transfers: view.transfers
        }

        // The text bar: a whole text at once, and the two keys a text often needs.
        Rectangle {
            objectName: "remoteTextBar"
            visible: page.showTextBar && !view.viewOnly
            Layout.fillWidth: true
            implicitHeight: textRow.implicitHeight + 16
            color: Theme.surface

            RowLayout {
                id: textRow
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8

                VTextField {
                    id: textField
                    objectName: "remoteTextField"
                    Layout.fillWidth: true
                    label: "Texte à envoyer"
                    surfaceColor: Theme.surface
                    onAccepted: page.sendText()
                    onVisibleChanged: if (visible)
                        field.forceActiveFocus()
                }
                VButton {
                    objectName: "remoteTextSend"
                    text: "Envoyer"
                    onClicked: page.sendText()
                }
                VButton {
                    objectName: "remoteBackspace"
                    kind: VButton.Outlined
                    text: "Effacer"
                    onClicked: view.sendKey("backspace")
                }
                VButton {
                    objectName: "remoteEnter"
                    kind: VButton.Outlined
                    text: "Entrée"
                    onClicked: view.sendKey("enter")
                }
            }
        }
    }

    function toggleFullScreen() {
        page.toolsOpen = false;
        if (fullScreenWindow.active)
            fullScreenWindow.exit();
        else
            fullScreenWindow.enter(view.videoWidth >= view.videoHeight);
    }

    function sendText() {
        if (textField.text === "")
            return;
        view.sendText(textField.text);
        textField.text = "";
    }

    component Waiting: ColumnLayout {
        property alias text: label.text

        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 16

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: parent.visible
        }
        VText {
            id: label
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            color: "white"
        }
    }
}
