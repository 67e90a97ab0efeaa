import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The account's devices, this PC first, and the account's own menu.
VCard {
    id: card

    required property AppModel app
    signal signInAsked
    signal renameAsked(string current, var apply)
    signal removeAsked(int row)
    signal historyAsked
    signal twoStepAsked

    objectName: "devicesCard"
    title: "Mes appareils"

    VText {
        Layout.fillWidth: true
        visible: !card.app.signedIn
        text: "Connectez le même compte sur vos appareils pour les retrouver ici."
        color: Theme.onSurfaceVariant
    }
    VButton {
        objectName: "signInButton"
        visible: !card.app.signedIn
        kind: VButton.Outlined
        text: "Se connecter ou créer un compte"
        onClicked: card.signInAsked()
    }

    DeviceRow {
        objectName: "thisDevice"
        visible: card.app.signedIn
        name: card.app.deviceName
        subtitle: "Cet appareil"
        VIconButton {
            objectName: "renameSelfButton"
            iconName: "pencil"
            tip: "Renommer"
            enabled: card.app.online
            onClicked: card.renameAsked(card.app.deviceName, function (name) { card.app.renameThisDevice(name); })
        }
    }

    VText {
        objectName: "noDevices"
        Layout.fillWidth: true
        visible: card.app.signedIn && card.app.devices.count === 0
        text: "Aucun autre appareil sur ce compte pour le moment."
        color: Theme.onSurfaceVariant
    }

    Repeater {
        model: card.app.signedIn ? card.app.devices : null
        delegate: DeviceRow {
            id: deviceRow
            readonly property int row: index
            readonly property bool canWake: model.canWake

            objectName: "device" + row
            name: model.name
            subtitle: model.subtitle
            iconName: model.phone ? "phone" : "pc-display"
            active: model.reachable
            tappable: true
            onTapped: card.app.devices.activate(row)

            VIconButton {
                objectName: "options"
                iconName: "three-dots-vertical"
                tip: "Options"
                onClicked: menu.open()

                VMenu {
                    id: menu
                    objectName: "optionsMenu"
                    MenuItem {
                        objectName: "wakeItem"
                        text: "Réveiller ou allumer"
                        visible: deviceRow.canWake
                        height: visible ? implicitHeight : 0
                        onTriggered: card.app.devices.wake(deviceRow.row)
                    }
                    MenuItem {
                        objectName: "renameItem"
                        text: "Renommer"
                        onTriggered: card.renameAsked(deviceRow.name, function (name) {
                            card.app.devices.rename(deviceRow.row, name);
                        })
                    }
                    MenuItem {
                        objectName: "removeItem"
                        text: "Retirer du compte"
                        onTriggered: card.removeAsked(deviceRow.row)
                    }
                }
            }
        }
    }

    DeviceRow {
        objectName: "accountRow"
        visible: card.app.signedIn
        iconName: "person-circle"
        name: card.app.email
        VIconButton {
            objectName: "accountButton"
            iconName: "three-dots-vertical"
            tip: "Compte"
            onClicked: accountMenu.open()

            VMenu {
                id: accountMenu
                objectName: "accountMenu"
                MenuItem {
                    objectName: "historyItem"
                    text: "Historique des connexions"
                    onTriggered: card.historyAsked()
                }
                MenuItem {
                    objectName: "twoStepItem"
                    text: "Deuxième code à la connexion"
                    onTriggered: card.twoStepAsked()
                }
                MenuItem {
                    objectName: "signOutItem"
                    text: "Se déconnecter"
                    onTriggered: card.app.signOut()
                }
            }
        }
    }
}
