import QtQuick
import QtQuick.Layouts
import Velmora

// Controls another device with the code its user gives. The field's text is
// the one state the home page keeps.
VCard {
    id: card

    required property AppModel app

    function connect() {
        if (app.connectWithCode(codeField.text))
            codeField.text = "";
    }

    objectName: "connectCard"
    title: "Contrôler un appareil avec un code"

    VTextField {
        id: codeField
        objectName: "codeField"
        label: "Code à 9 ou 12 chiffres"
        surfaceColor: card.color
        field.inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
        // Only digits and spaces stay, typed or pasted.
        field.onTextChanged: {
            const kept = card.app.codeFieldText(field.text);
            if (kept !== field.text) {
                const cursor = field.cursorPosition - (field.text.length - kept.length);
                field.text = kept;
                field.cursorPosition = Math.max(0, Math.min(cursor, kept.length));
            }
        }
        onAccepted: card.connect()
    }

    VButton {
        objectName: "connectButton"
        text: "Se connecter"
        enabled: card.app.online
        onClicked: card.connect()
    }
}
