#include "ui/edition_texts.h"

#include "base/errors.h"

#include <array>

namespace velmora::ui {

namespace {

// Linux opens the program from the session's autostart folder and shows its
// icon in the notification area; it has no unlock service for the lock screen.
constexpr std::array texts{
    EditionText{"startupSubtitle",
                "S’ouvre sans fenêtre à l’ouverture de votre session Windows, avec une icône près de l’horloge.",
                "S’ouvre sans fenêtre à l’ouverture de votre session, avec une icône dans la zone de notification."},
    EditionText{"unlockSubtitle",
                "Les appareils de votre compte peuvent ouvrir ce PC verrouillé en envoyant son code PIN ou son mot "
                "de passe. Windows demande l’accord d’un administrateur.",
                "Les appareils de votre compte peuvent ouvrir ce PC verrouillé en envoyant son code PIN ou son mot "
                "de passe. Ce service n’existe pas encore sous Linux : déverrouillez ce PC sur place."},
    // Said of the remote PC before restarting it: Windows reopens and locks
    // the session by itself, a Linux PC comes back once started.
    EditionText{"restartConfirmation",
                "Windows rouvre ensuite la session et la verrouille : le PC revient en ligne tout seul. Si ce "
                "réglage de Windows est désactivé, il faudra ouvrir la session sur place.",
                "La session sera coupée. Il reviendra en ligne une fois démarré."},
};

} // namespace

std::span<const EditionText> editionTexts() {
    return texts;
}

QString editionText(std::string_view key, const QString& platform) {
    for (const EditionText& text : texts)
        if (text.key == key)
            return QString::fromUtf8(platform == QLatin1String("linux") ? text.onLinux : text.onWindows);
    throw StateError(QStringLiteral("Texte inconnu : ") + QString::fromUtf8(key.data(), qsizetype(key.size())));
}

} // namespace velmora::ui
