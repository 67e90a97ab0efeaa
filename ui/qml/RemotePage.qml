import QtQuick
import QtQuick.Layouts
import Velmora

// The remote view of a session in which this device is the viewer. A fresh
// one is made for each session id. For now it shows whom the session is
// with and a way to end it; the video and its tools take its place.
Rectangle {
    id: page

    required property AppModel app
    required property string sessionId

    objectName: "remotePage"
    color: Theme.surface

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 420)
        spacing: 16

        VText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            style: VText.Title
            text: "Session en cours"
        }
        VButton {
            objectName: "remoteStopButton"
            Layout.alignment: Qt.AlignHCenter
            iconName: "stop-fill"
            text: "Arrêter maintenant"
            onClicked: page.app.endSession()
        }
    }
}
