import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The entry of a lock-screen secret: a chip per kind, then the field or, for
// a phone's pattern, the pad. The secret's text is the owner's; the kind only
// chooses how it is entered and is never sent.
ColumnLayout {
    id: root

    enum Kind { Pin, Password, Pattern }
    property int kind: SecretInput.Pin
    property bool patternOffered: false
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
        // Keys must not reach the field hidden behind the pad.
        if (next === SecretInput.Pattern && secretField.field.activeFocus)
            pad.forceActiveFocus();
    }

    spacing: 8
    Layout.fillWidth: true

    Row {
        spacing: 8
        Repeater {
            model: [{ kind: SecretInput.Pin, label: "Code PIN", name: "pinChip" },
                { kind: SecretInput.Password, label: "Mot de passe", name: "passwordChip" }].concat(
                root.patternOffered ? [{ kind: SecretInput.Pattern, label: "Schéma", name: "patternChip" }] : [])
            delegate: ChoiceChip {
                required property var modelData
                objectName: modelData.name
                text: modelData.label
                checked: root.kind === modelData.kind
                onClicked: root.choose(modelData.kind)
            }
        }
    }

    VTextField {
        id: secretField
        objectName: "secretField"
        visible: root.kind !== SecretInput.Pattern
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

    // The pattern under the owner's label and above its explanation, without a border.
    ColumnLayout {
        objectName: "patternEntry"
        visible: root.kind === SecretInput.Pattern
        Layout.fillWidth: true
        spacing: 4

        VText {
            Layout.fillWidth: true
            visible: root.label !== ""
            text: root.label
            style: VText.BodySmall
            color: Theme.onSurfaceVariant
        }
        PatternPad {
            id: pad
            objectName: "patternPad"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: implicitWidth
            Layout.preferredHeight: implicitHeight
            text: root.text
            lineColor: Theme.primary
            dotColor: Theme.outline
            onEdited: function (drawn) { secretField.text = drawn; }
            Accessible.role: Accessible.Graphic
            Accessible.name: "Grille du schéma"
        }
        VText {
            objectName: "patternStatus"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: pad.status
            color: pad.error ? Theme.error : Theme.onSurfaceVariant
        }
        VText {
            Layout.fillWidth: true
            visible: root.helperText !== ""
            text: root.helperText
            style: VText.BodySmall
            color: Theme.onSurfaceVariant
            maximumLineCount: root.helperLines
            elide: Text.ElideRight
        }
    }
}
