import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// Turns the account's second sign-in code on or off; the recovery codes show once.
VDialog {
    id: dialog

    required property QtObject controller
    readonly property bool showsCodes: form.recoveryCodes.length > 0

    function submit() {
        form.submit(codeField.text).then(function (done) {
            if (done)
                dialog.close();
        });
    }

    title: "Deuxième code à la connexion"
    bodyWidth: 360
    onOpened: form.load()

    TwoStepForm {
        id: form
        controller: dialog.controller
    }

    // The recovery codes, once.
    VText {
        Layout.fillWidth: true
        visible: dialog.showsCodes
        text: "C’est activé. Notez ces codes de secours et gardez-les ailleurs que sur ce téléphone : chacun permet "
              + "une connexion si vous perdez votre application. Ils ne seront plus affichés."
    }
    TextEdit {
        objectName: "recoveryCodes"
        Layout.fillWidth: true
        visible: dialog.showsCodes
        text: form.recoveryCodes.join("\n")
        readOnly: true
        selectByMouse: true
        horizontalAlignment: TextEdit.AlignHCenter
        font.family: "monospace"
        font.pixelSize: 16
        color: Theme.onSurface
        selectionColor: Theme.alpha(Theme.primary, 0.4)
    }

    // Loading.
    Item {
        Layout.fillWidth: true
        implicitHeight: 80
        visible: !dialog.showsCodes && !form.known && form.errorText === ""
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
        }
    }
    VText {
        objectName: "loadError"
        Layout.fillWidth: true
        visible: !dialog.showsCodes && !form.known && form.errorText !== ""
        text: form.errorText
        color: Theme.error
    }

    VText {
        Layout.fillWidth: true
        visible: !dialog.showsCodes && form.known
        text: form.enabled
              ? "La connexion au compte demande déjà un deuxième code. Pour ne plus le demander, saisissez-en un, ou un code de secours."
              : "Scannez cette image avec une application d’authentification, comme Google Authenticator, puis "
                + "saisissez le code à 6 chiffres qu’elle affiche. Les appareils déjà connectés le restent."
    }
    QrImage {
        objectName: "qrImage"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 200
        Layout.preferredHeight: 200
        visible: !dialog.showsCodes && form.known && !form.enabled
        text: form.uri
    }
    RowLayout {
        Layout.alignment: Qt.AlignHCenter
        visible: !dialog.showsCodes && form.known && !form.enabled
        spacing: 4
        TextEdit {
            objectName: "keyText"
            text: form.key
            readOnly: true
            selectByMouse: true
            font.family: "monospace"
            font.pixelSize: 13
            color: Theme.onSurface
            selectionColor: Theme.alpha(Theme.primary, 0.4)
        }
        VIconButton {
            objectName: "copyKeyButton"
            iconName: "clipboard"
            tip: "Copier la clé"
            onClicked: form.copyKey()
        }
    }
    VTextField {
        id: codeField
        objectName: "totpCodeField"
        visible: !dialog.showsCodes && form.known
        label: "Code"
        errorText: form.errorText
        field.inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        onAccepted: dialog.submit()
    }

    actions: [
        VButton {
            objectName: "cancelButton"
            visible: !dialog.showsCodes
            kind: VButton.Text
            text: "Annuler"
            onClicked: dialog.close()
        },
        VButton {
            objectName: "submitButton"
            visible: !dialog.showsCodes && form.known
            enabled: !form.busy
            text: form.enabled ? "Désactiver" : "Activer"
            onClicked: dialog.submit()
        },
        VButton {
            objectName: "notedButton"
            visible: dialog.showsCodes
            kind: VButton.Text
            text: "Je les ai notés"
            onClicked: dialog.close()
        }
    ]
}
