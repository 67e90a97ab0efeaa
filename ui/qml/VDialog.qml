import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// A modal dialog over the home layout. It reports its value once, when it
// closes: the value given to `finish`, or undefined when closed otherwise
// (a tap outside, Escape).
Dialog {
    id: dialog

    property var value
    property int bodyWidth: 360
    default property alias body: bodyColumn.data
    // The action buttons, right-aligned under the content.
    property alias actions: actionRow.data
    signal finished(var value)

    function finish(result) {
        value = result;
        close();
    }

    // Popups do not inherit the window's theme.
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.accent: Theme.primary
    Material.primary: Theme.primary
    Material.background: Theme.raised
    Material.foreground: Theme.onSurface

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 0
    contentHeight: bodyColumn.implicitHeight
    width: Math.min(parent ? parent.width - 48 : bodyWidth + 48, bodyWidth + 48)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    onClosed: finished(value)

    background: Rectangle {
        color: Theme.raised
        radius: 28
    }

    // The scrim behind: the same dark veil in both themes.
    Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.32)
    }

    header: VText {
        objectName: "dialogTitle"
        text: dialog.title
        style: VText.Headline
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        bottomPadding: 16
    }

    contentItem: Flickable {
        id: flick
        implicitHeight: bodyColumn.implicitHeight
        contentHeight: bodyColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        readonly property bool scrolls: contentHeight > height + 1
        ScrollBar.vertical: ScrollBar { policy: flick.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: bodyColumn
            x: 24
            width: flick.width - 48
            spacing: 12
        }
    }

    footer: Item {
        implicitHeight: actionRow.implicitHeight + 24 + 16
        Row {
            id: actionRow
            anchors { right: parent.right; rightMargin: 24; bottom: parent.bottom; bottomMargin: 24 }
            spacing: 8
        }
    }
}
