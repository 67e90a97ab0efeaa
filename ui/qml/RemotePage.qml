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

    objectName: "remotePage"
    color: "black"

    RemoteView {
        id: view
        objectName: "remoteView"
        controller: page.app.controller
        sessionId: page.sessionId
        videoSink: video.videoSink
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar: the remote device and the tools.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 56
            color: Theme.surface

            RowLayout {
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
                VIconButton {
                    objectName: "remoteEndButton"
                    iconName: "stop-fill"
                    tip: "Terminer la session"
                    onClicked: page.app.endSession()
                }
            }
        }

        // The screen area: the image in a box of its own shape, centred.
        Item {
            id: area
            objectName: "remoteScreen"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Waiting {
                objectName: "remoteWaitingPeer"
                visible: !view.showsVideo
                text: "En attente de l’autre appareil…"
            }
            Waiting {
                objectName: "remoteWaitingImage"
                visible: view.waitingForImage
                text: "En attente de l’image. Si l’appareil demande l’accord de partager son écran, il doit être donné sur place."
            }

            RemoteInputArea {
                id: box
                objectName: "remoteVideoBox"
                view: view
                visible: view.showsVideo && !view.waitingForImage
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
        }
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
