import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Velmora

// The strip under the remote screen: the file being sent, then the file
// being received, each cancellable. No room at all while nothing moves.
Rectangle {
    id: bar

    property alias transfers: rows.transfers

    objectName: "transferBar"
    implicitHeight: rows.rows.length > 0 ? column.implicitHeight + 8 : 0
    visible: rows.rows.length > 0
    color: Theme.surface

    FileTransferRows {
        id: rows
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 4; leftMargin: 16; rightMargin: 8 }
        spacing: 0

        Repeater {
            model: rows.rows
            delegate: RowLayout {
                id: row
                required property var modelData
                objectName: modelData.incoming ? "incomingRow" : "outgoingRow"
                Layout.fillWidth: true
                Layout.preferredHeight: 48
                spacing: 12

                VIcon {
                    iconName: row.modelData.incoming ? "download" : "upload"
                    color: Theme.onSurfaceVariant
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    VText {
                        objectName: "transferName"
                        Layout.fillWidth: true
                        text: row.modelData.name
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                    ProgressBar {
                        objectName: "transferProgress"
                        Layout.fillWidth: true
                        Material.accent: Theme.primary
                        indeterminate: !row.modelData.known
                        value: row.modelData.fraction
                    }
                }
                VText {
                    objectName: "transferPercent"
                    visible: row.modelData.known
                    text: row.modelData.percent
                    wrapMode: Text.NoWrap
                    color: Theme.onSurfaceVariant
                }
                VIconButton {
                    objectName: "transferCancel"
                    iconName: "x-lg"
                    tip: "Annuler"
                    onClicked: rows.cancel(row.modelData.incoming)
                }
            }
        }
    }
}
