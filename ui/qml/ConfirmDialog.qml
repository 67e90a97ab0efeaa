import QtQuick
import QtQuick.Layouts
import Velmora

// A question with two answers: the second button's value, or the first's.
VDialog {
    id: dialog

    property string text
    property string firstText: "Annuler"
    property string secondText
    property var firstValue: false
    property var secondValue: true
    property bool secondFilled: false

    bodyWidth: 400

    VText {
        objectName: "dialogText"
        Layout.fillWidth: true
        text: dialog.text
        color: Theme.onSurfaceVariant
    }

    actions: [
        VButton {
            objectName: "firstButton"
            kind: VButton.Text
            text: dialog.firstText
            onClicked: dialog.finish(dialog.firstValue)
        },
        VButton {
            objectName: "secondButton"
            kind: dialog.secondFilled ? VButton.Filled : VButton.Text
            text: dialog.secondText
            onClicked: dialog.finish(dialog.secondValue)
        }
    ]
}
