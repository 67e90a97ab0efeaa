/*
 * Answers host calls from plain fields and appends most of them to one ordered list, so a test can
 * set the answers first and check the calls afterwards. Some setters write the field that a later
 * query reads, which lets state carry over from call to call. The coroutines await nothing, and a
 * QCoro task starts when called, so the entry is in the list even before the caller awaits the
 * result.
 */
#include "tests/support/recording_host.h"

#include <QTemporaryDir>

namespace velmora::test {

namespace {
QString flag(bool b) {
    return b ? QStringLiteral("1") : QStringLiteral("0");
}
// Without a default case the compiler can warn when an action is added but not named here.
QString powerName(PowerAction a) {
    switch (a) {
    case PowerAction::lock:
        return QStringLiteral("lock");
    case PowerAction::restart:
        return QStringLiteral("restart");
    case PowerAction::shutdown:
        return QStringLiteral("shutdown");
    }
    return {};
}
} // namespace

// The shared pointer to void still deletes a QTemporaryDir, so the folder lives as long as this
// host and the header need not know the type.
RecordingHost::RecordingHost() {
    auto dir = std::make_shared<QTemporaryDir>();
    supportFolder = dir->path();
    _tempDir = dir;
}

// Matches a whole entry or one followed by a space: "setPrivacy" counts both "setPrivacy 0" and
// "setPrivacy 1", while "unlock" does not count "unlockInstalled".
int RecordingHost::count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls)
        if (c == prefix || c.startsWith(prefix + QLatin1Char(' ')))
            ++n;
    return n;
}

// Tests that look at the events override inject().
void RecordingHost::inject(const InputEvent&) {
    calls << QStringLiteral("inject");
}

void RecordingHost::resetInput() {
    calls << QStringLiteral("resetInput");
}

QCoro::Task<QList<ScreenEntry>> RecordingHost::screens() {
    calls << QStringLiteral("screens");
    co_return screenList;
}

QCoro::Task<> RecordingHost::selectScreen(QString id) {
    calls << QStringLiteral("selectScreen ") + id;
    // The id is taken as given, without a look at screenList.
    selectedScreen = id;
    co_return;
}

QCoro::Task<> RecordingHost::releaseCapture() {
    calls << QStringLiteral("releaseCapture");
    selectedScreen.reset();
    co_return;
}

QCoro::Task<QVariantMap> RecordingHost::captureConstraints() {
    calls << QStringLiteral("captureConstraints");
    // A capture with no selection takes the first screen and leaves it selected, also after
    // releaseCapture() has cleared it. With an empty list nothing is selected.
    if (!selectedScreen && !screenList.isEmpty())
        selectedScreen = screenList.first().id;
    // A copy: GCC 12 moves a member named in co_return, which emptied it for the next capture.
    QVariantMap copy = constraints;
    co_return copy;
}

QCoro::Task<std::optional<QVariantMap>> RecordingHost::captureSound() {
    calls << QStringLiteral("captureSound");
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> RecordingHost::clipboardStamp() {
    calls << QStringLiteral("clipboardStamp");
    co_return stamp;
}

QCoro::Task<std::optional<QString>> RecordingHost::clipboardText() {
    calls << QStringLiteral("clipboardText");
    co_return clipboard;
}

QCoro::Task<> RecordingHost::setClipboardText(QString text) {
    calls << QStringLiteral("setClipboardText");
    clipboard = text;
    // A set stamp moves with each write, say from 5 to 6, so code watching it sees a change. An
    // unset stamp stays unset. The text itself is kept in clipboard and not in the call list.
    if (stamp)
        *stamp += 1;
    co_return;
}

QCoro::Task<LockState> RecordingHost::lockState() {
    calls << QStringLiteral("lockState");
    co_return lock;
}

QCoro::Task<bool> RecordingHost::unlock(QString) {
    // The secret itself is never recorded.
    calls << QStringLiteral("unlock");
    // The answer does not touch lock, so a test that wants lockState() to change after an unlock
    // sets that field itself.
    co_return unlockResult;
}

QCoro::Task<bool> RecordingHost::unlockInstalled() {
    calls << QStringLiteral("unlockInstalled");
    co_return installed;
}

QCoro::Task<> RecordingHost::setUnlockInstalled(bool on) {
    calls << QStringLiteral("setUnlockInstalled ") + flag(on);
    installed = on;
    co_return;
}

QCoro::Task<bool> RecordingHost::setPrivacy(bool on) {
    calls << QStringLiteral("setPrivacy ") + flag(on);
    // Answers whether privacy is on afterwards: switching off gives false whatever privacyResult
    // holds.
    co_return privacyResult&& on;
}

QCoro::Task<bool> RecordingHost::setInputBlocked(bool on) {
    calls << QStringLiteral("setInputBlocked ") + flag(on);
    // As with privacy, false is the normal answer to switching off, not a sign of failure.
    co_return blockResult&& on;
}

QCoro::Task<bool> RecordingHost::canBlockInput() {
    calls << QStringLiteral("canBlockInput");
    co_return true;
}

QCoro::Task<bool> RecordingHost::runPowerAction(PowerAction action) {
    calls << QStringLiteral("runPowerAction ") + powerName(action);
    co_return powerResult;
}

QCoro::Task<> RecordingHost::keepAwake(bool on) {
    calls << QStringLiteral("keepAwake ") + flag(on);
    co_return;
}

QCoro::Task<> RecordingHost::setStayOnline(bool on) {
    calls << QStringLiteral("setStayOnline ") + flag(on);
    co_return;
}

QCoro::Task<bool> RecordingHost::opensAtStartup() {
    calls << QStringLiteral("opensAtStartup");
    co_return startup;
}

QCoro::Task<> RecordingHost::setOpensAtStartup(bool on) {
    calls << QStringLiteral("setOpensAtStartup ") + flag(on);
    // Read back by opensAtStartup().
    startup = on;
    co_return;
}

QCoro::Task<QStringList> RecordingHost::macs() {
    calls << QStringLiteral("macs");
    co_return macList;
}

QCoro::Task<bool> RecordingHost::muteSpeakers() {
    calls << QStringLiteral("muteSpeakers");
    co_return muteResult;
}

QCoro::Task<> RecordingHost::unmuteSpeakers() {
    calls << QStringLiteral("unmuteSpeakers");
    co_return;
}

QCoro::Task<> RecordingHost::notifyRequest(QString title, QString body) {
    // Title and body are joined by a bar, so count() finds "notifyRequest A|B" but not
    // "notifyRequest A" for that entry.
    calls << QStringLiteral("notifyRequest ") + title + QLatin1Char('|') + body;
    co_return;
}

QCoro::Task<> RecordingHost::clearRequest() {
    calls << QStringLiteral("clearRequest");
    co_return;
}

QCoro::Task<QList<OutgoingFile>> RecordingHost::pickFiles() {
    calls << QStringLiteral("pickFiles");
    co_return picked;
}

QCoro::Task<QString> RecordingHost::saveToDownloads(QString receivedFile, QString wantedName) {
    calls << QStringLiteral("saveToDownloads ") + wantedName;
    // The callback also gets the received file's path, which the call list leaves out; without
    // one, downloadsName is the answer.
    if (onSaveToDownloads)
        co_return onSaveToDownloads(receivedFile, wantedName);
    co_return downloadsName;
}

QCoro::Task<QByteArray> RecordingHost::protect(QByteArray plain) {
    // Not recorded in calls. With neither function set, bytes pass through both ways unchanged; a
    // test that sets seal needs a matching unseal to read its data back.
    co_return seal ? seal(plain) : plain;
}

QCoro::Task<QByteArray> RecordingHost::unprotect(QByteArray sealed) {
    co_return unseal ? unseal(sealed) : sealed;
}

QCoro::Task<> RecordingHost::installUpdate(QString archive) {
    // Only the path is noted; the archive is not opened.
    calls << QStringLiteral("installUpdate ") + archive;
    co_return;
}

} // namespace velmora::test
