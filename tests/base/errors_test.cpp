#include "base/errors.h"

#include <gtest/gtest.h>

using velmora::AppException;
using velmora::describeError;

TEST(DescribeError, EveryCodeOfTheTable) {
    const std::pair<const char*, const char*> rows[] = {
        {"invalid_email", "Adresse e-mail invalide."},
        {"weak_password", "Le mot de passe doit contenir au moins 10 caractères."},
        {"email_taken", "Un compte existe déjà avec cette adresse."},
        {"registration_closed", "Ce serveur n’accepte pas de nouveau compte. Connectez-vous au vôtre."},
        {"totp_required", "Saisissez le code de votre application."},
        {"bad_totp", "Code incorrect ou déjà utilisé."},
        {"totp_enabled", "La connexion en deux étapes est déjà active."},
        {"cannot_wake", "Ce PC n’a pas encore indiqué son adresse réseau. Ouvrez-y cette version de Velmora une fois."},
        {"background_blocked", "Ce téléphone a empêché Velmora de s’afficher pour partager son écran. Autorisez-le "
                               "dans les réglages de Velmora."},
        {"screen_failed", "Cet écran n’a pas pu être affiché."},
        {"bad_update", "La mise à jour reçue n’est pas celle qui a été publiée. Elle n’a pas été installée."},
        {"bad_credentials", "E-mail ou mot de passe incorrect."},
        {"too_many_attempts", "Trop de tentatives. Réessayez dans une minute."},
        {"invalid_code", "Code incorrect ou expiré."},
        {"device_unavailable", "Cet appareil est hors ligne."},
        {"device_busy", "Cet appareil est déjà contrôlé."},
        {"bad_token", "Votre session a expiré. Reconnectez-vous."},
        {"bad_device_secret", "Le serveur ne reconnaît pas cet appareil."},
        {"offline", "Serveur injoignable."},
        {"refused", "La demande a été refusée."},
        {"timeout", "L’appareil n’a pas répondu."},
        {"disconnected", "La connexion avec l’appareil a été perdue."},
        {"access_removed", "L’accès permanent a été retiré."},
        {"account_required", "Ce code donne un accès permanent à un compte. Connectez-vous d’abord à votre compte, "
                             "puis saisissez-le à nouveau."},
        {"closed", "Session terminée."},
        {"capture_failed", "La capture de l’écran n’a pas démarré."},
        {"peer_failed", "Connexion directe impossible entre les deux appareils."},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(describeError(QString::fromUtf8(code)), QString::fromUtf8(text)) << code;
}

TEST(DescribeError, FallbackSentence) {
    const std::pair<const char*, const char*> rows[] = {
        {"internal", "Une erreur est survenue (internal)."},
        {"BAD_TOKEN", "Une erreur est survenue (BAD_TOKEN)."},
        {"Offline", "Une erreur est survenue (Offline)."},
        {"", "Une erreur est survenue ()."},
        {"unknown_session", "Une erreur est survenue (unknown_session)."},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(describeError(QString::fromUtf8(code)), QString::fromUtf8(text)) << code;
}

TEST(AppExceptionTest, TextFormsComeFromTheTable) {
    AppException e(QStringLiteral("offline"));
    EXPECT_EQ(e.code(), QStringLiteral("offline"));
    EXPECT_EQ(e.message(), QStringLiteral("Serveur injoignable."));
    EXPECT_EQ(e.toString(), QStringLiteral("Serveur injoignable."));
    EXPECT_STREQ(e.what(), "Serveur injoignable.");
    // The typographic apostrophe survives the UTF-8 form.
    EXPECT_STREQ(AppException(QStringLiteral("timeout")).what(), "L\u2019appareil n\u2019a pas répondu.");
}
