import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// Shown instead of the image while the remote device is locked: whether it
// can be opened from here and, when it asks for a secret, its entry. The
// secret goes over the session's control channel and is kept nowhere.
Flickable {
    id: panel

    required property RemoteView remote
    // A phone: its drawing pattern is offered too.
    property bool patternOffered: false
    readonly property bool asksSecret: remote.unlockAvailable && remote.secretNeeded

    objectName: "unlockPanel"
    contentWidth: width
    contentHeight: Math.max(height, card.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    function send() {
        if (!entry.item)
            return;
        if (remote.unlock(entry.item.text)) {
            entry.item.text = "";
            // Back to the field, unless the field is hidden behind the pattern pad.
            if (entry.item.kind !== SecretInput.Pattern)
                entry.item.field.field.forceActiveFocus();
        }
    }

    Rectangle {
        id: card
        width: Math.min(420, panel.width - 32)
        x: (panel.width - width) / 2
        y: Math.max(16, (panel.contentHeight - implicitHeight) / 2)
        implicitHeight: column.implicitHeight + 48
        radius: 16
        color: Theme.card

        ColumnLayout {
            id: column
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
            spacing: 16

            VIcon {
                Layout.alignment: Qt.AlignHCenter
                iconName: "lock-fill"
                size: 40
                color: Theme.primary
            }
            VText {
                objectName: "unlockTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                style: VText.Headline
                text: "Appareil verrouillé"
            }
            VText {
                objectName: "unlockText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.onSurfaceVariant
                text: !panel.remote.unlockAvailable
                      ? "Activez « Déverrouillage à distance » dans les réglages de Velmora sur ce PC, ou le service "
                        + "d’accessibilité sur ce téléphone. En attendant, déverrouillez-le sur place."
                      : panel.remote.secretNeeded ? "Choisissez ce que cet appareil demande." : "Ouverture en cours…"
            }

            // Made afresh each time it shows, focused, with an empty secret.
            Loader {
                id: entry
                Layout.fillWidth: true
                active: panel.asksSecret
                visible: active
                sourceComponent: SecretInput {
                    objectName: "unlockSecret"
                    label: "Code de l’appareil"
                    helperText: "Envoyé chiffré, directement à l’appareil. Il n’est pas enregistré."
                    helperLines: 2
                    surfaceColor: Theme.card
                    patternOffered: panel.patternOffered
                    autoFocus: true
                    onSubmitted: panel.send()
                }
            }
            VButton {
                objectName: "unlockButton"
                Layout.alignment: Qt.AlignHCenter
                visible: panel.asksSecret
                enabled: !panel.remote.unlocking
                text: panel.remote.unlocking ? "Déverrouillage…" : "Déverrouiller"
                onClicked: panel.send()
            }
        }
    }
}
