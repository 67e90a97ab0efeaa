import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The strip under the remote screen: the file being sent, then the file
// being received, each cancellable. No room at all while nothing moves.
Rectangle {
    id: bar

    property alias transfers: rows.transfers

    objectName: "transferBar"
    implicitHeight: visible ? column.implicitHeight + 8 : 0
    visible: rows.rows.length > 0
    color: Theme.surface

    FileTransferRows {
        id: rows
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 4; leftMargin: 16; rightMargin: 8 }
        spacing: 0

        TransferRow {
            objectName: "outgoingRow"
            row: rows.outgoing
            iconName: "upload"
            onCancelled: rows.cancel(false)
        }
        TransferRow {
            objectName: "incomingRow"
            row: rows.incoming
            iconName: "download"
            onCancelled: rows.cancel(true)
        }
    }

    component TransferRow: RowLayout {
        id: line

        // The row's map; empty for no transfer.
        property var row: ({})
        property string iconName
        signal cancelled

        visible: row.name !== undefined
        Layout.fillWidth: true
        Layout.preferredHeight: 48
        spacing: 12

        VIcon {
            iconName: line.iconName
            color: Theme.onSurfaceVariant
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            VText {
                objectName: "transferName"
                Layout.fillWidth: true
                text: line.row.name || ""
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
            ProgressBar {
                objectName: "transferProgress"
                Layout.fillWidth: true
                indeterminate: line.visible && !line.row.known
                value: line.row.fraction || 0
            }
        }
        VText {
            objectName: "transferPercent"
            visible: line.row.known === true
            text: line.row.percent || ""
            wrapMode: Text.NoWrap
            color: Theme.onSurfaceVariant
        }
        VIconButton {
            objectName: "transferCancel"
            iconName: "x-lg"
            tip: "Annuler"
            onClicked: line.cancelled()
        }
    }
}
