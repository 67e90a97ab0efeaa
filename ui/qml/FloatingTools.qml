import QtQuick
import QtQuick.Layouts
import Velmora

// In full screen, over the right edge of the screen area: one button that
// opens the page's tools beside it, on a panel dragged up and down.
Item {
    id: panel

    // The page's tools, shown under the button while open.
    property Item tools
    property bool open: false
    // The top edge as a fraction of the area's height.
    property real at: 0.4

    signal toggled
    signal dragged(real at)

    readonly property Item toolsHolder: holder
    readonly property real radius: 16

    objectName: "floatingTools"
    anchors.right: parent.right
    y: Math.max(0, Math.min(at * parent.height, parent.height - 48))
    width: column.implicitWidth + 16
    height: column.implicitHeight + 16
    clip: true

    // Rounded on the left only: the right corners run past the edge and are clipped.
    Rectangle {
        width: parent.width + panel.radius
        height: parent.height
        radius: panel.radius
        color: Theme.alpha(Theme.surface, panel.open ? 0.95 : 0.5)
    }

    ColumnLayout {
        id: column
        x: 8
        y: 8
        spacing: 4

        VButton {
            objectName: "floatingToolsToggle"
            Layout.alignment: Qt.AlignRight
            kind: VButton.Text
            iconName: panel.open ? "chevron-double-right" : "chevron-double-left"
            text: panel.open ? "Masquer les commandes" : "Commandes"
            onClicked: panel.toggled()
        }
        Item {
            id: holder
            objectName: "floatingToolsHolder"
            visible: panel.open
            Layout.alignment: Qt.AlignRight
            implicitWidth: panel.tools ? panel.tools.implicitWidth : 0
            implicitHeight: panel.tools ? panel.tools.implicitHeight : 0

            // The title bar's layout placed the tools; here they start at the corner.
            Binding {
                when: panel.tools && panel.tools.parent === holder
                target: panel.tools
                property: "x"
                value: 0
            }
            Binding {
                when: panel.tools && panel.tools.parent === holder
                target: panel.tools
                property: "y"
                value: 0
            }
        }
    }

    DragHandler {
        id: drag
        target: null
        xAxis.enabled: false

        property real startTop: 0

        onActiveChanged: if (active)
            startTop = panel.y
        onTranslationChanged: if (active && panel.parent.height > 0)
            panel.dragged(Math.max(0, Math.min(1, (startTop + translation.y) / panel.parent.height)))
    }
}
