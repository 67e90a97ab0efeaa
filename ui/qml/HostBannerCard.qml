import QtQuick
import QtQuick.Layouts
import Velmora

// This PC is seen or controlled right now.
VCard {
    required property AppModel app

    objectName: "hostBanner"
    title: app.hostBannerTitle
    color: Theme.errorContainer
    contentColor: Theme.onErrorContainer

    Flow {
        Layout.fillWidth: true
        spacing: 8
        VButton {
            objectName: "stopButton"
            iconName: "stop-fill"
            text: "Arrêter maintenant"
            onClicked: app.endSession()
        }
        VButton {
            objectName: "sendFilesButton"
            visible: app.sessionHasTransfers
            kind: VButton.Outlined
            iconName: "upload"
            text: "Envoyer des fichiers"
            onClicked: app.sendFiles()
        }
    }
    // The file transfer bar of the session's transfers goes here.
}
