import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// This PC's name, the server, the automatic choices, the unlock code and
// the update check. Nothing applies before "Enregistrer".
VDialog {
    id: dialog

    required property QtObject controller

    function save() {
        form.save(nameField.text, serverField.text, secret.text).then(function (done) {
            if (done)
                dialog.close();
        });
    }

    title: "Réglages"
    bodyWidth: 440

    SettingsForm {
        id: form
        controller: dialog.controller
    }

    VTextField {
        id: nameField
        objectName: "nameField"
        label: "Nom de cet appareil"
        text: form.name
        field.maximumLength: 60
        showCounter: true
    }
    VTextField {
        id: serverField
        objectName: "serverField"
        label: "Adresse du serveur"
        text: form.server
        errorText: form.serverError
        errorLines: 3
        field.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
    }
    SwitchRow {
        objectName: "autoAcceptRow"
        title: "Accès sans confirmation"
        subtitle: "Les appareils connectés à votre compte peuvent contrôler celui-ci sans que personne n’accepte la demande."
        checked: form.autoAccept
        onToggled: function (on) { form.autoAccept = on; }
    }
    SwitchRow {
        objectName: "startupRow"
        title: "Démarrer avec l’appareil"
        subtitle: form.startupSubtitle
        checked: form.startupKnown && form.startup
        toggle.enabled: form.startupKnown
        onToggled: function (on) { form.startup = on; }
    }
    SwitchRow {
        objectName: "stayOnlineRow"
        title: "Rester en ligne en veille"
        subtitle: "Ce PC ne se met plus en veille tout seul ; son écran peut s’éteindre. Mis en veille à la main, il peut être réveillé depuis un appareil du même réseau."
        checked: form.stayOnline
        onToggled: function (on) { form.stayOnline = on; }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 16
        VText {
            Layout.fillWidth: true
            text: "Version 1.3.0"
            font.pixelSize: 16
        }
        VButton {
            objectName: "checkUpdateButton"
            kind: VButton.Text
            text: "Rechercher une mise à jour"
            onClicked: {
                dialog.close();
                form.checkUpdate();
            }
        }
    }
    RowLayout {
        objectName: "backgroundRow"
        Layout.fillWidth: true
        visible: form.backgroundBlocked
        spacing: 16
        VIcon {
            iconName: "exclamation-triangle"
            size: 24
            color: Theme.error
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            VText {
                Layout.fillWidth: true
                text: "Ouverture en arrière-plan bloquée"
                font.pixelSize: 16
            }
            VText {
                Layout.fillWidth: true
                text: "Autorisez « Ouvrir de nouvelles fenêtres en arrière-plan », sinon l’écran ne pourra pas être partagé à distance."
                color: Theme.onSurfaceVariant
            }
        }
        VButton {
            kind: VButton.Text
            text: "Autoriser"
            onClicked: form.openBackgroundSettings()
        }
    }
    SwitchRow {
        objectName: "unlockRow"
        visible: form.unlockKnown
        title: "Déverrouillage à distance"
        subtitle: form.unlockSubtitle
        checked: form.unlock
        onToggled: function (on) { form.unlock = on; }
    }
    SecretInput {
        id: secret
        objectName: "unlockSecret"
        visible: form.showsSecretEntry
        label: "Code de déverrouillage de cet appareil"
        alwaysFloat: true
        helperText: "Choisissez ce que demande cet appareil. Le code reste chiffré ici et s’applique quand un appareil de votre compte demande le contrôle. Il s’efface à la déconnexion du compte."
        helperLines: 5
        placeholder: form.hasSecret ? "••••  (enregistré)" : "Facultatif"
        errorText: form.secretRefused ? "Le code enregistré a été refusé. Saisissez le nouveau." : ""
        VIconButton {
            objectName: "eraseSecretButton"
            visible: form.hasSecret
            iconName: "x-circle"
            tip: "Effacer le code enregistré"
            onClicked: form.eraseSecret()
        }
    }

    actions: [
        VButton {
            kind: VButton.Text
            text: "Annuler"
            onClicked: dialog.close()
        },
        VButton {
            objectName: "saveButton"
            text: "Enregistrer"
            onClicked: dialog.save()
        }
    ]
}
