import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

// A newer version is published.
VCard {
    required property AppModel app

    objectName: "updateCard"
    title: app.updateTitle
    color: Theme.secondaryContainer
    contentColor: Theme.onSecondaryContainer

    VText {
        Layout.fillWidth: true
        text: app.updateNotes
        color: Theme.onSecondaryContainer
    }

    ProgressBar {
        objectName: "updateProgress"
        Layout.fillWidth: true
        visible: app.updateStage !== AppModel.Offer
        indeterminate: app.updateStage === AppModel.Installing
        value: app.updateFraction
    }

    VText {
        objectName: "updateState"
        Layout.fillWidth: true
        color: Theme.onSecondaryContainer
        text: app.updateBySystem ? "Installez-la avec l’outil de mise à jour des logiciels de votre système."
            : app.updateStage === AppModel.Offer ? "L’application se ferme et se rouvre toute seule."
            : app.updateStage === AppModel.Downloading ? "Téléchargement…" : "Installation…"
    }

    VButton {
        objectName: "installButton"
        visible: app.updateStage === AppModel.Offer && !app.updateBySystem
        iconName: "arrow-repeat"
        text: "Mettre à jour"
        onClicked: app.installUpdate()
    }
}
