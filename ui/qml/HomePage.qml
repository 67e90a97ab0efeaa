import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// The one root screen: the home layout, or the remote view while this
// device watches or controls another one. It hands the controller's notices
// to the window's message area.
FocusScope {
    id: page

    required property AppModel app
    required property NoticeArea notices
    readonly property bool remote: app.viewerSessionId !== ""

    // Opens a dialog over the home layout; `then` gets the value it closes with.
    function openDialog(component, properties, then) {
        const dialog = component.createObject(page, properties);
        dialog.finished.connect(function (value) {
            if (then && page.visible)
                then(value);
            dialog.destroy();
        });
        dialog.open();
        return dialog;
    }

    function shareCode(permanent) {
        app.canInjectInput().then(function (can) {
            if (can) {
                app.createCode(permanent);
                return;
            }
            if (!page.visible)
                return;
            openDialog(confirmDialog, {
                title: "Autoriser les commandes à distance",
                text: "Pour que l’autre appareil puisse toucher l’écran et écrire à votre place, activez « Velmora » "
                      + "dans les réglages d’accessibilité d’Android. Cet accès ne sert que pendant une session que "
                      + "vous avez acceptée.\n\nSans lui, l’autre appareil verra seulement votre écran.",
                firstText: "Écran seul", firstValue: "screen",
                secondText: "Ouvrir les réglages", secondValue: "settings"
            }, function (choice) {
                if (choice === "settings")
                    app.openAccessibilitySettings();
                else if (choice === "screen")
                    app.createCode(permanent);
            });
        });
    }

    function sharePermanent() {
        openDialog(confirmDialog, {
            title: "Donner un accès permanent ?",
            text: "Le compte qui saisira ce code gardera cet appareil dans sa liste et pourra demander à le contrôler "
                  + "sans nouveau code. Vous devrez autoriser chaque demande ici.\n\nAucun compte n’est enregistré "
                  + "sur cet appareil. Vous pourrez retirer l’accès ici à tout moment.",
            secondText: "Créer le code"
        }, function (yes) {
            if (yes === true)
                page.shareCode(true);
        });
    }

    function rename(current, apply) {
        openDialog(renameDialog, { currentName: current }, function (name) {
            if (typeof name === "string" && name !== current)
                apply(name);
        });
    }

    function confirmRemoval(row) {
        const name = app.devices.nameAt(row);
        openDialog(confirmDialog, {
            title: "Retirer " + name + " ?",
            text: app.devices.grantedAt(row)
                  ? "Votre compte n’aura plus d’accès permanent à cet appareil. Il faudra un nouveau code pour le retrouver."
                  : "Il sera déconnecté du compte et ne pourra plus contrôler vos autres appareils.",
            secondText: "Retirer", secondFilled: true
        }, function (yes) {
            if (yes === true)
                app.devices.remove(row);
        });
    }

    // A back request never closes the home layout: the window goes behind the others.
    Keys.onBackPressed: function (event) {
        event.accepted = true;
        app.moveToBack();
    }
    focus: true

    Connections {
        target: page.app
        function onNotice(text) {
            if (page.visible && page.Window.window)
                page.notices.show(text);
        }
    }

    Component { id: confirmDialog; ConfirmDialog {} }
    Component { id: renameDialog; RenameDialog {} }
    Component { id: accountDialog; AccountDialog { controller: page.app.controller } }
    Component { id: twoStepDialog; TwoStepDialog { controller: page.app.controller } }
    Component { id: settingsDialog; SettingsDialog { controller: page.app.controller } }
    Component { id: historyDialog; HistoryDialog { controller: page.app.controller } }

    Item {
        id: home
        objectName: "homeLayout"
        anchors.fill: parent
        visible: !page.remote

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 64
            color: Theme.surface

            VText {
                anchors { left: parent.left; leftMargin: 16; verticalCenter: parent.verticalCenter }
                text: "Velmora"
                font.pixelSize: 22
            }
            Row {
                anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                spacing: 4

                Item {
                    objectName: "connectionIndicator"
                    readonly property string tip: page.app.online ? "Connecté au serveur" : "Hors ligne"
                    width: 40
                    height: 40
                    VIcon {
                        anchors.centerIn: parent
                        size: 22
                        iconName: page.app.online ? "cloud-check" : "cloud-slash"
                        color: page.app.online ? Theme.primary : Theme.onSurfaceVariant
                    }
                    HoverHandler { id: indicatorHover }
                    ToolTip.text: tip
                    ToolTip.visible: indicatorHover.hovered
                    ToolTip.delay: 500
                }
                VIconButton {
                    objectName: "settingsButton"
                    iconName: "gear"
                    tip: "Réglages"
                    onClicked: page.openDialog(settingsDialog, {}, null)
                }
            }
        }

        Flickable {
            id: scroll
            anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }
            contentHeight: cards.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: cards
                width: Math.min(560, scroll.width - 32)
                x: (scroll.width - width) / 2
                y: 8
                spacing: 16

                HostBannerCard { app: page.app; visible: page.app.showHostBanner }
                RequestCard { app: page.app; visible: page.app.showRequest }
                UpdateCard { app: page.app; visible: page.app.showUpdate }
                ShareCard {
                    app: page.app
                    visible: page.app.showShare
                    onShareAsked: page.shareCode(false)
                    onPermanentAsked: page.sharePermanent()
                }
                GrantsCard { app: page.app; visible: page.app.showGrants }
                ConnectCard { app: page.app; visible: page.app.showConnect }
                DevicesCard {
                    app: page.app
                    visible: page.app.showDevices
                    onSignInAsked: page.openDialog(accountDialog, {}, null)
                    onRenameAsked: function (current, apply) { page.rename(current, apply); }
                    onRemoveAsked: function (row) { page.confirmRemoval(row); }
                    onHistoryAsked: page.openDialog(historyDialog, {}, null)
                    onTwoStepAsked: page.openDialog(twoStepDialog, {}, null)
                }
            }
        }
    }

    // One remote view per session id: a new id gets a fresh one.
    Repeater {
        model: page.remote ? [page.app.viewerSessionId] : []
        delegate: RemotePage {
            required property string modelData
            anchors.fill: parent
            app: page.app
            sessionId: modelData
        }
    }
}
