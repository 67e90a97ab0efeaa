import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// One line of the devices card: an icon, a name, a subtitle, and what
// follows at its end. Greyed and deaf to taps when not `active`.
Item {
    id: row

    property string iconName: "pc-display"
    property string name
    property string subtitle
    property bool active: true
    property bool tappable: false
    default property alias trailing: ends.data
    signal tapped

    Layout.fillWidth: true
    implicitHeight: Math.max(56, texts.implicitHeight + 16)

    Rectangle {
        anchors.fill: parent
        anchors.margins: -4
        radius: 8
        color: Theme.onSurface
        opacity: row.tappable && row.active && (tap.pressed ? 0.12 : hover.hovered ? 0.08 : 0)
    }

    HoverHandler {
        id: hover
        enabled: row.tappable && row.active
    }
    TapHandler {
        id: tap
        enabled: row.tappable && row.active
        onTapped: row.tapped()
    }

    RowLayout {
        anchors.fill: parent
        spacing: 16

        VIcon {
            iconName: row.iconName
            size: 24
            color: row.active ? Theme.onSurfaceVariant : Theme.alpha(Theme.onSurface, 0.38)
        }
        ColumnLayout {
            id: texts
            Layout.fillWidth: true
            spacing: 2
            VText {
                objectName: "rowName"
                Layout.fillWidth: true
                text: row.name
                font.pixelSize: 16
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
                color: row.active ? Theme.onSurface : Theme.alpha(Theme.onSurface, 0.38)
            }
            VText {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                color: row.active ? Theme.onSurfaceVariant : Theme.alpha(Theme.onSurface, 0.38)
            }
        }
        Row {
            id: ends
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
