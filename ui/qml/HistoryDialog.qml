import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The account's recent connections, as the server lists them.
VDialog {
    id: dialog

    required property QtObject controller

    title: "Historique des connexions"
    bodyWidth: 420
    onOpened: history.load()

    HistoryModel {
        id: history
        controller: dialog.controller
    }

    Item {
        objectName: "historyWaiting"
        Layout.fillWidth: true
        implicitHeight: 80
        visible: history.state === HistoryModel.Waiting || history.state === HistoryModel.Idle
        BusyIndicator {
            anchors.centerIn: parent
            running: parent.visible
        }
    }
    VText {
        objectName: "historyMessage"
        Layout.fillWidth: true
        visible: history.state === HistoryModel.Failed || history.state === HistoryModel.Empty
        text: history.state === HistoryModel.Failed ? history.errorText : "Aucune connexion ces 90 derniers jours."
        color: Theme.onSurfaceVariant
    }
    Repeater {
        model: history
        delegate: ColumnLayout {
            objectName: "historyRow" + index
            Layout.fillWidth: true
            spacing: 2
            VText {
                Layout.fillWidth: true
                text: model.title
                font.pixelSize: 16
            }
            VText {
                Layout.fillWidth: true
                text: model.subtitle
                color: Theme.onSurfaceVariant
            }
        }
    }

    actions: VButton {
        kind: VButton.Text
        text: "Fermer"
        onClicked: dialog.close()
    }
}
