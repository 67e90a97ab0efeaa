/*
 * Turns error codes into the French sentences the user sees. A table built on first use maps known
 * codes to their texts; describeError searches it and falls back to a general sentence that quotes
 * the code. AppException does the same lookup once at construction, to keep UTF-8 bytes for
 * what(), while its message() looks the text up again from the code.
 */
#include "base/errors.h"

#include <QHash>

namespace velmora {

namespace {

const QHash<QString, QString>& table() {
    // A function-local static is built once, on the first call, even if several threads arrive
    // together, so it is also ready for an exception raised during static initialisation. Keys
    // match exactly, case included.
    static const QHash<QString, QString> texts{
        {QStringLiteral("invalid_email"), QStringLiteral("Adresse e-mail invalide.")},
        {QStringLiteral("weak_password"), QStringLiteral("Le mot de passe doit contenir au moins 10 caractères.")},
        {QStringLiteral("email_taken"), QStringLiteral("Un compte existe déjà avec cette adresse.")},
        {QStringLiteral("registration_closed"),
         QStringLiteral("Ce serveur n’accepte pas de nouveau compte. Connectez-vous au vôtre.")},
        {QStringLiteral("totp_required"), QStringLiteral("Saisissez le code de votre application.")},
        {QStringLiteral("bad_totp"), QStringLiteral("Code incorrect ou déjà utilisé.")},
        {QStringLiteral("totp_enabled"), QStringLiteral("La connexion en deux étapes est déjà active.")},
        {QStringLiteral("cannot_wake"),
         QStringLiteral(
             "Ce PC n’a pas encore indiqué son adresse réseau. Ouvrez-y cette version de Velmora une fois.")},
        {QStringLiteral("background_blocked"),
         QStringLiteral("Ce téléphone a empêché Velmora de s’afficher pour partager son écran. Autorisez-le dans "
                        "les réglages de Velmora.")},
        {QStringLiteral("screen_failed"), QStringLiteral("Cet écran n’a pas pu être affiché.")},
        {QStringLiteral("bad_update"),
         QStringLiteral("La mise à jour reçue n’est pas celle qui a été publiée. Elle n’a pas été installée.")},
        {QStringLiteral("bad_credentials"), QStringLiteral("E-mail ou mot de passe incorrect.")},
        {QStringLiteral("too_many_attempts"), QStringLiteral("Trop de tentatives. Réessayez dans une minute.")},
        {QStringLiteral("invalid_code"), QStringLiteral("Code incorrect ou expiré.")},
        {QStringLiteral("device_unavailable"), QStringLiteral("Cet appareil est hors ligne.")},
        {QStringLiteral("device_busy"), QStringLiteral("Cet appareil est déjà contrôlé.")},
        {QStringLiteral("bad_token"), QStringLiteral("Votre session a expiré. Reconnectez-vous.")},
        {QStringLiteral("bad_device_secret"), QStringLiteral("Le serveur ne reconnaît pas cet appareil.")},
        {QStringLiteral("offline"), QStringLiteral("Serveur injoignable.")},
        {QStringLiteral("refused"), QStringLiteral("La demande a été refusée.")},
        {QStringLiteral("timeout"), QStringLiteral("L’appareil n’a pas répondu.")},
        {QStringLiteral("disconnected"), QStringLiteral("La connexion avec l’appareil a été perdue.")},
        {QStringLiteral("access_removed"), QStringLiteral("L’accès permanent a été retiré.")},
        {QStringLiteral("account_required"),
         QStringLiteral("Ce code donne un accès permanent à un compte. Connectez-vous d’abord à votre compte, puis "
                        "saisissez-le à nouveau.")},
        {QStringLiteral("closed"), QStringLiteral("Session terminée.")},
        {QStringLiteral("capture_failed"), QStringLiteral("La capture de l’écran n’a pas démarré.")},
        {QStringLiteral("peer_failed"), QStringLiteral("Connexion directe impossible entre les deux appareils.")},
    };
    return texts;
}

} // namespace

QString describeError(const QString& code) {
    // A code without an entry stays visible to the user: "foo_bar" gives "Une erreur est survenue
    // (foo_bar).", so a new code works before its sentence is added here.
    auto it = table().constFind(code);
    if (it != table().constEnd())
        return it.value();
    return QStringLiteral("Une erreur est survenue (") + code + QStringLiteral(").");
}

// The parameter is moved into _code, so _what has to be built from _code and not from code. This
// relies on _code being declared before _what in the class, since members are initialised in that
// order. Holding the bytes in _what lets what() return a pointer that stays valid as long as the
// exception does.
AppException::AppException(QString code) : _code(std::move(code)), _what(describeError(_code).toUtf8()) {}

} // namespace velmora
