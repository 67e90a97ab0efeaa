import QtQuick
import QtQuick.Layouts
import Velmora

// Someone asks to control this device.
VCard {
    required property AppModel app

    objectName: "requestCard"
    title: app.requestTitle
    color: Theme.primaryContainer
    contentColor: Theme.onPrimaryContainer

    VText {
        Layout.fillWidth: true
        text: app.requestExplanation
        color: Theme.onPrimaryContainer
    }

    // Right-aligned and wrapping: laid out from the right, so listed last to first.
    Flow {
        Layout.fillWidth: true
        layoutDirection: Qt.RightToLeft
        spacing: 8
        VButton {
            objectName: "acceptButton"
            text: "Accepter"
            onClicked: app.acceptIncoming(false)
        }
        VButton {
            objectName: "viewOnlyButton"
            kind: VButton.Outlined
            text: "Montrer l’écran seulement"
            onClicked: app.acceptIncoming(true)
        }
        VButton {
            objectName: "refuseButton"
            kind: VButton.Text
            text: "Refuser"
            onClicked: app.refuseIncoming()
        }
    }
}
