import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora

// An outlined text field: its label on the outline once the field has
// focus or text, and under it a line of help, the error, or the counter.
ColumnLayout {
    id: root

    property alias field: input
    property alias text: input.text
    property string label
    property string placeholder
    property string helperText
    property string errorText
    property int helperLines: 2
    property int errorLines: 2
    property bool showCounter: false
    property bool alwaysFloat: false
    // The colour behind the label on the outline: the surface the field sits on.
    property color surfaceColor: Theme.raised
    // Items shown at the end of the field (a delete button).
    default property alias trailing: trailingRow.data
    signal accepted

    spacing: 4
    Layout.fillWidth: true

    readonly property bool floated: alwaysFloat || input.activeFocus || input.text !== "" || input.preeditText !== ""
    readonly property bool hasError: errorText !== ""

    Item {
        Layout.fillWidth: true
        Layout.topMargin: 8
        implicitHeight: 56

        Rectangle {
            id: box
            anchors.fill: parent
            radius: 4
            color: "transparent"
            border.width: input.activeFocus ? 2 : 1
            border.color: root.hasError ? Theme.error
                        : !input.enabled ? Theme.alpha(Theme.onSurface, 0.12)
                        : input.activeFocus ? Theme.primary : Theme.outline
        }

        T.TextField {
            id: input
            objectName: "input"
            anchors { left: parent.left; right: trailingRow.left; verticalCenter: parent.verticalCenter }
            implicitHeight: contentHeight + topPadding + bottomPadding
            leftPadding: 16
            rightPadding: trailingRow.width > 0 ? 4 : 16
            topPadding: 8
            bottomPadding: 8
            font.pixelSize: 16
            color: enabled ? Theme.onSurface : Theme.alpha(Theme.onSurface, 0.38)
            selectionColor: Theme.alpha(Theme.primary, 0.4)
            selectedTextColor: Theme.onSurface
            placeholderText: root.placeholder
            placeholderTextColor: Theme.onSurfaceVariant
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            onAccepted: root.accepted()
            // Laid out after it took the focus: show the text from its start again.
            onWidthChanged: {
                ensureVisible(0);
                ensureVisible(cursorPosition);
            }
        }

        // The template draws no placeholder of its own.
        Text {
            objectName: "placeholder"
            anchors { left: input.left; leftMargin: input.leftPadding; right: input.right; verticalCenter: input.verticalCenter }
            visible: root.floated && input.text === "" && input.preeditText === ""
            text: input.placeholderText
            color: input.placeholderTextColor
            font: input.font
            elide: Text.ElideRight
        }

        Row {
            id: trailingRow
            anchors { right: parent.right; rightMargin: children.length > 0 ? 4 : 0; verticalCenter: parent.verticalCenter }
        }

        // The label: inside the field while it is empty, on the outline otherwise.
        Rectangle {
            x: 12
            y: root.floated ? -height / 2 : (parent.height - height) / 2
            width: labelText.width + 8
            height: labelText.implicitHeight
            color: root.floated ? root.surfaceColor : "transparent"
            visible: root.label !== ""

            Text {
                id: labelText
                x: 4
                width: Math.min(implicitWidth, box.width - 32)
                elide: Text.ElideRight
                text: root.label
                font.pixelSize: root.floated ? 12 : 16
                color: root.hasError ? Theme.error
                     : !input.enabled ? Theme.alpha(Theme.onSurface, 0.38)
                     : input.activeFocus ? Theme.primary : Theme.onSurfaceVariant
            }
            Behavior on y { NumberAnimation { duration: 120 } }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        visible: supporting.text !== "" || root.showCounter
        spacing: 16

        VText {
            id: supporting
            objectName: "supportingText"
            Layout.fillWidth: true
            style: VText.BodySmall
            text: root.hasError ? root.errorText : root.helperText
            color: root.hasError ? Theme.error : Theme.onSurfaceVariant
            maximumLineCount: root.hasError ? root.errorLines : root.helperLines
            elide: Text.ElideRight
        }
        VText {
            visible: root.showCounter
            style: VText.BodySmall
            wrapMode: Text.NoWrap
            color: Theme.onSurfaceVariant
            text: input.length + "/" + input.maximumLength
            Layout.alignment: Qt.AlignTop
        }
    }
}
