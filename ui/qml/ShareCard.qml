import QtQuick
import QtQuick.Layouts
import Velmora

// Lets someone control this device with a code.
VCard {
    id: card

    required property AppModel app
    signal shareAsked
    signal permanentAsked

    objectName: "shareCard"
    title: "Faire contrôler cet appareil"

    VText {
        Layout.fillWidth: true
        visible: !app.hasCode
        text: "Créez un code et donnez-le à la personne qui vous aide."
        color: Theme.onSurfaceVariant
    }
    Flow {
        Layout.fillWidth: true
        visible: !app.hasCode
        spacing: 8
        VButton {
            objectName: "createCodeButton"
            text: "Créer un code"
            enabled: app.online
            onClicked: card.shareAsked()
        }
        VButton {
            objectName: "permanentButton"
            kind: VButton.Text
            text: "Donner un accès permanent à un compte"
            enabled: app.online
            onClicked: card.permanentAsked()
        }
    }

    TextEdit {
        objectName: "codeText"
        Layout.fillWidth: true
        visible: app.hasCode
        text: app.code
        readOnly: true
        selectByMouse: true
        horizontalAlignment: TextEdit.AlignHCenter
        font.pixelSize: 36
        font.letterSpacing: 2
        color: Theme.onSurface
        selectionColor: Theme.alpha(Theme.primary, 0.4)
        selectedTextColor: Theme.onSurface
    }
    VText {
        objectName: "codeExplanation"
        Layout.fillWidth: true
        visible: app.hasCode
        horizontalAlignment: Text.AlignHCenter
        text: app.codeExplanation
        color: Theme.onSurfaceVariant
    }
    VButton {
        objectName: "revokeCodeButton"
        Layout.alignment: Qt.AlignHCenter
        visible: app.hasCode
        kind: VButton.Text
        text: "Annuler le code"
        onClicked: app.revokeCode()
    }
}
