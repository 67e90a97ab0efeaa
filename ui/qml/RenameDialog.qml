import QtQuick
import QtQuick.Layouts
import Velmora

// Asks for a device's new name; gives it back without surrounding blanks.
VDialog {
    id: dialog

    required property string currentName

    function save() {
        const name = nameField.text.trim();
        if (name !== "")
            finish(name);
    }

    title: "Renommer l’appareil"
    onOpened: nameField.field.forceActiveFocus()

    VTextField {
        id: nameField
        objectName: "nameField"
        label: "Nom"
        text: dialog.currentName
        field.maximumLength: 60
        showCounter: true
        onAccepted: dialog.save()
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
