#include "ui/formatting.h"

#include <QRegularExpression>

#include <cmath>

namespace velmora::ui {

namespace {

// A space after each run of `size` characters of `run` that another such character follows.
QString groupRuns(const QString& text, const QString& run, int size) {
    static const QString pattern = QStringLiteral("(%1{%2})(?=%1)");
    const QRegularExpression groups(pattern.arg(run).arg(size));
    QString out = text;
    return out.replace(groups, QStringLiteral("\\1 "));
}

QString two(qint64 n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatCode(const QString& code) {
    return groupRuns(code, QStringLiteral("\\d"), 3);
}

QString formatKey(const QString& key) {
    return groupRuns(key, QStringLiteral("."), 4);
}

QString formatMoment(const QDateTime& moment) {
    const QDateTime local = moment.toLocalTime();
    const QDate date = local.date();
    const QTime time = local.time();
    return two(date.day()) + QLatin1Char('/') + two(date.month()) + QLatin1Char('/') + QString::number(date.year()) +
           QStringLiteral(" à ") + two(time.hour()) + QLatin1Char(':') + two(time.minute());
}

QString formatDuration(std::chrono::milliseconds duration) {
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    const qint64 hours = std::chrono::duration_cast<std::chrono::hours>(duration).count();
    if (minutes < 1)
        return QStringLiteral("moins d’une minute");
    if (hours < 1)
        return QString::number(minutes) + QStringLiteral(" min");
    return QString::number(hours) + QStringLiteral(" h ") + two(minutes - 60 * hours);
}

bool canWake(const RemoteDevice& device) {
    return !device.online && !device.macs.isEmpty();
}

QString deviceSubtitle(const RemoteDevice& device) {
    QString state;
    if (device.online)
        state = QStringLiteral("En ligne");
    else if (canWake(device))
        state = QStringLiteral("Hors ligne · toucher pour réveiller");
    else
        state = QStringLiteral("Hors ligne");
    return device.granted ? state + QStringLiteral(" · accès permanent") : state;
}

bool deviceEnabled(const RemoteDevice& device) {
    return device.online || canWake(device);
}

QString requestTitle(const QString& deviceName) {
    return deviceName + QStringLiteral(" veut contrôler cet appareil");
}

QString requestExplanation(const QString& via) {
    if (via == QLatin1String("account"))
        return QStringLiteral("La demande vient d’un appareil de votre compte.");
    if (via == QLatin1String("grant"))
        return QStringLiteral("La demande vient d’un compte à qui vous avez donné un accès permanent.");
    return QStringLiteral("La demande utilise le code que vous avez partagé. Acceptez seulement si vous connaissez "
                          "cette personne : elle verra votre écran et pourra agir à votre place.");
}

QString hostBannerTitle(const QString& deviceName, bool viewOnly) {
    return deviceName + (viewOnly ? QStringLiteral(" regarde cet écran") : QStringLiteral(" contrôle cet appareil"));
}

QString codeExplanation(bool permanent) {
    return permanent ? QStringLiteral("Code d’accès permanent, à saisir dans les 10 minutes sur un appareil connecté "
                                      "au compte choisi.")
                     : QStringLiteral("Valable 10 minutes, pour une seule connexion.");
}

UpdateStage updateStage(std::optional<double> progress) {
    if (!progress)
        return UpdateStage::Offer;
    // A fraction that is not a number counts as finished.
    if (std::isnan(*progress) || *progress >= 1)
        return UpdateStage::Installing;
    return UpdateStage::Downloading;
}

HomeCards homeCards(const HomeState& state) {
    HomeCards cards;
    cards.hostBanner = state.session && state.isHost;
    cards.request = state.request;
    cards.update = state.update;
    cards.share = !state.session;
    cards.grants = !state.session && state.grants;
    cards.connect = !state.session;
    cards.devices = !state.session;
    return cards;
}

bool showsRemoteView(const HomeState& state) {
    return state.session && !state.isHost;
}

QString codeFieldText(const QString& typed) {
    QString kept;
    kept.reserve(typed.size());
    for (const QChar c : typed)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char(' '))
            kept += c;
    return kept;
}

std::optional<QString> codeToConnect(const QString& fieldText) {
    QString code = fieldText;
    code.remove(QLatin1Char(' '));
    if (code.size() == 9 || code.size() == 12)
        return code;
    return std::nullopt;
}

QString historyTitle(const HistoryEntry& entry) {
    return entry.viewer + QStringLiteral(" a contrôlé ") + entry.host;
}

QString historySubtitle(const HistoryEntry& entry) {
    QStringList parts{formatMoment(QDateTime::fromMSecsSinceEpoch(entry.startedAt))};
    if (entry.endedAt)
        parts << formatDuration(std::chrono::milliseconds(*entry.endedAt - entry.startedAt));
    if (entry.via == QLatin1String("account"))
        parts << QStringLiteral("même compte");
    else if (entry.via == QLatin1String("grant"))
        parts << QStringLiteral("accès permanent");
    else
        parts << QStringLiteral("par code");
    return parts.join(QStringLiteral(" · "));
}

} // namespace velmora::ui
