import QtQuick
import QtQuick.Layouts
import Velmora

// The accounts that keep this device in their list.
VCard {
    id: card

    required property AppModel app

    objectName: "grantsCard"
    title: "Accès permanents à cet appareil"

    Repeater {
        model: card.app.grants
        delegate: RowLayout {
            readonly property int row: index
            Layout.fillWidth: true
            spacing: 16
            VIcon {
                iconName: "key"
                color: Theme.onSurfaceVariant
            }
            VText {
                Layout.fillWidth: true
                text: model.email
                elide: Text.ElideRight
                wrapMode: Text.NoWrap
            }
            VButton {
                objectName: "revokeGrant" + row
                kind: VButton.Text
                text: "Retirer"
                enabled: card.app.online
                onClicked: card.app.grants.revoke(row)
            }
        }
    }
}
