// The settings file as it may be found on disk: whatever it holds, loading
// gives a usable store, and the file a change writes reads back as exactly
// what the store held.

#include "base/errors.h"
#include "core/settings.h"
#include "fuzz/support.h"
#include "tests/support/recording_host.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

using namespace velmora;

namespace {

test::RecordingHost& host() {
    static test::RecordingHost* h = [] {
        auto* made = new test::RecordingHost; // identity sealing, a private folder
        // Never destroyed, so its folder goes at the replay driver's quick exit.
        std::at_quick_exit([] { QDir(host().supportFolder).removeRecursively(); });
        return made;
    }();
    return *h;
}

void readAll(const Settings& s) {
    (void)s.server();
    (void)s.token();
    (void)s.email();
    (void)s.unlockSecret();
    (void)s.deviceId();
    (void)s.deviceSecret();
    (void)s.deviceName();
    (void)s.autoAccept();
    (void)s.stayOnline();
    (void)s.mutedByApp();
    (void)s.startupChosen();
    (void)s.unlockSecretRefused();
    try {
        (void)s._unlockFailures();
    } catch (const FormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    test::RecordingHost& h = host();
    const QString path = h.supportFolder + QStringLiteral("/reglages.bin");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fuzz::fail("cannot write the settings file");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    std::unique_ptr<Settings> settings = test::runTask(Settings::load(h));
    readAll(*settings);
    if (settings->deviceId().isEmpty() || settings->deviceSecret().isEmpty())
        fuzz::fail("no device identity");
    test::runTask(settings->setStayOnline(!settings->stayOnline()));
    test::runTask(settings->setUnlockResult(false));
    std::unique_ptr<Settings> again = test::runTask(Settings::load(h));
    if (again->values() != settings->values())
        fuzz::fail("the rewritten file reads back otherwise");
    readAll(*again);
    return 0;
}
