import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The entry of a lock-screen secret: a chip per kind, then the field for
// that kind. The secret's text is the owner's; the kind only chooses how it
// is typed and is never sent.
ColumnLayout {
    id: root

    enum Kind { Pin, Password }
    property int kind: SecretInput.Pin
    property alias text: secretField.text
    property alias field: secretField
    property string label
    property string helperText
    property int helperLines: 2
    property string placeholder
    property string errorText
    property bool alwaysFloat: false
    property bool autoFocus: false
    property color surfaceColor: Theme.raised
    default property alias trailing: secretField.trailing
    signal submitted

    function choose(next) {
        if (next === kind)
            return;
        kind = next;
        secretField.text = "";
    }

    spacing: 8
    Layout.fillWidth: true

    Row {
        spacing: 8
        Repeater {
            model: [{ kind: SecretInput.Pin, label: "Code PIN" }, { kind: SecretInput.Password, label: "Mot de passe" }]
            delegate: ChoiceChip {
                objectName: modelData.kind === SecretInput.Pin ? "pinChip" : "passwordChip"
                text: modelData.label
                checked: root.kind === modelData.kind
                onClicked: root.choose(modelData.kind)
            }
        }
    }

    VTextField {
        id: secretField
        objectName: "secretField"
        label: root.label
        helperText: root.helperText
        helperLines: root.helperLines
        placeholder: root.placeholder
        errorText: root.errorText
        alwaysFloat: root.alwaysFloat
        surfaceColor: root.surfaceColor
        field.echoMode: TextInput.Password
        field.passwordCharacter: "•"
        field.maximumLength: 128
        field.inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
                                | Qt.ImhHiddenText | (root.kind === SecretInput.Pin ? Qt.ImhDigitsOnly : 0)
        field.onTextChanged: {
            if (root.kind !== SecretInput.Pin)
                return;
            const digits = field.text.replace(/[^0-9]/g, "");
            if (digits !== field.text)
                field.text = digits;
        }
        onAccepted: root.submitted()
        Component.onCompleted: if (root.autoFocus) field.forceActiveFocus()
    }
}
