import QtQuick
import QtQuick.Layouts
import Velmora

// Signs in to an account or creates one; a second-step code field shows
// when the account asks for it.
VDialog {
    id: dialog

    required property QtObject controller

    function submit() {
        form.submit(emailField.text, passwordField.text, codeField.text).then(function (done) {
            if (done)
                dialog.close();
        });
    }

    title: form.createMode ? "Créer un compte" : "Se connecter"
    bodyWidth: 360
    onOpened: emailField.field.forceActiveFocus()

    AccountForm {
        id: form
        controller: dialog.controller
        onCodeShownChanged: if (codeShown) codeField.field.forceActiveFocus()
    }

    VTextField {
        id: emailField
        objectName: "emailField"
        label: "E-mail"
        field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        onAccepted: passwordField.field.forceActiveFocus()
    }
    VTextField {
        id: passwordField
        objectName: "passwordField"
        label: "Mot de passe"
        field.echoMode: TextInput.Password
        field.passwordCharacter: "•"
        field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        helperText: form.createMode ? "10 caractères au minimum" : ""
        errorText: form.codeShown ? "" : form.errorText
        onAccepted: dialog.submit()
    }
    VTextField {
        id: codeField
        objectName: "totpField"
        visible: form.codeShown && !form.createMode
        label: "Code de votre application, ou code de secours"
        errorText: form.errorText
        field.inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onAccepted: dialog.submit()
    }
    VButton {
        objectName: "modeButton"
        kind: VButton.Text
        text: form.createMode ? "J’ai déjà un compte" : "Créer un compte"
        onClicked: form.switchMode()
    }

    actions: [
        VButton {
            kind: VButton.Text
            text: "Annuler"
            onClicked: dialog.close()
        },
        VButton {
            objectName: "submitButton"
            text: form.createMode ? "Créer le compte" : "Se connecter"
            enabled: !form.busy
            onClicked: dialog.submit()
        }
    ]
}
