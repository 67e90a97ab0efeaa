// The settings store over a real file, sealed with the real Linux sealing
// (key file in a temporary folder); the host facade is the recording one.

#include "core/settings.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/json.h"
#include "platform/linux/linux_sealing.h"
#include "tests/support/processes.h"
#include "tests/support/recording_host.h"
#include "tests/support/task.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// A recording host whose protect/unprotect are the real Linux sealing.
struct SealedHost {
    QTemporaryDir keys;
    std::shared_ptr<LinuxSealer> sealer;
    RecordingHost host;
    int seals = 0;
    bool refuseSeal = false;

    explicit SealedHost(const QString& keyFile = {}) {
        SealingOptions options;
        options.keyFile = keyFile.isEmpty() ? keys.path() + QStringLiteral("/cle.bin") : keyFile;
        options.useKeyring = false;
        sealer = std::make_shared<LinuxSealer>(options);
        host.seal = [this](const QByteArray& plain) {
            ++seals;
            if (refuseSeal)
                throw StateError(QStringLiteral("Échec du chiffrement Windows"));
            return sealer->protect(plain);
        };
        host.unseal = [this](const QByteArray& sealed) { return sealer->unprotect(sealed); };
    }

    QString file() const { return host.supportFolder + QStringLiteral("/reglages.bin"); }

    // What the file holds, opened the way load does.
    Json stored() const {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("no settings file");
        return json::parseObject(sealer->unprotect(f.readAll()));
    }

    void writeSealed(const QByteArray& plain) const { writeRaw(sealer->protect(plain)); }
    void writeRaw(const QByteArray& bytes) const {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    std::unique_ptr<Settings> load() { return runTask(Settings::load(host)); }
};

bool isBase64Url(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return pattern.match(text).hasMatch();
}

} // namespace

TEST(SettingsLoad, FirstStartWritesANewIdentitySealed) {
    SealedHost h;
    auto settings = h.load();
    EXPECT_EQ(settings->deviceId().size(), 22);
    EXPECT_EQ(settings->deviceSecret().size(), 43);
    EXPECT_TRUE(isBase64Url(settings->deviceId()));
    EXPECT_TRUE(isBase64Url(settings->deviceSecret()));
    EXPECT_FALSE(QFile::exists(h.file() + QStringLiteral(".tmp")));

    QFile raw(h.file());
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_FALSE(bytes.contains(settings->deviceSecret().toUtf8())) << "the file must be sealed";
    EXPECT_EQ(raw.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    const Json stored = h.stored();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.begin().key(), "deviceId");

    // The identity survives a restart.
    auto again = h.load();
    EXPECT_TRUE(again->deviceId() == settings->deviceId());
    EXPECT_TRUE(again->deviceSecret() == settings->deviceSecret());
    EXPECT_EQ(h.seals, 1);
}

TEST(SettingsLoad, UnreadableFilesGiveDefaultsAndAFreshIdentity) {
    struct Case {
        const char* what;
        std::function<void(SealedHost&)> write;
        QStringList keptKeys; // besides the new identity
    };
    const QByteArray badUtf8("{\"email\":\"a\xff\"}");
    const std::vector<Case> cases{
        {"garbage bytes", [](SealedHost& h) { h.writeRaw("not sealed at all"); }, {}},
        {"empty file", [](SealedHost& h) { h.writeRaw(""); }, {}},
        {"sealed for another user",
         [](SealedHost& h) {
             QTemporaryDir other;
             SealingOptions options;
             options.keyFile = other.path() + QStringLiteral("/cle.bin");
             options.useKeyring = false;
             h.writeRaw(LinuxSealer(options).protect("{\"token\":\"t\",\"deviceId\":\"x\",\"deviceSecret\":\"y\"}"));
         },
         {}},
        {"invalid UTF-8", [badUtf8](SealedHost& h) { h.writeSealed(badUtf8); }, {}},
        {"not JSON", [](SealedHost& h) { h.writeSealed("{\"email\":"); }, {}},
        {"a JSON array", [](SealedHost& h) { h.writeSealed("[\"deviceId\",\"x\"]"); }, {}},
        {"only deviceId",
         [](SealedHost& h) { h.writeSealed("{\"deviceId\":\"old\",\"email\":\"a@b.c\"}"); },
         {QStringLiteral("email")}},
        {"an empty deviceId",
         [](SealedHost& h) { h.writeSealed("{\"deviceId\":\"\",\"deviceSecret\":\"s\",\"email\":\"a@b.c\"}"); },
         {QStringLiteral("email")}},
        {"a value that is not text",
         [](SealedHost& h) {
             h.writeSealed("{\"email\":\"a@b.c\",\"autoAccept\":false,\"deviceId\":\"i\",\"deviceSecret\":\"s\"}");
         },
         {QStringLiteral("email")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SealedHost h;
        c.write(h);
        auto settings = h.load();
        EXPECT_EQ(settings->deviceId().size(), 22);
        EXPECT_EQ(settings->deviceSecret().size(), 43);
        EXPECT_TRUE(settings->autoAccept());
        EXPECT_FALSE(settings->token());
        QStringList keys;
        for (const auto& [key, value] : settings->values())
            if (key != QLatin1String("deviceId") && key != QLatin1String("deviceSecret"))
                keys << key;
        EXPECT_EQ(keys, c.keptKeys);
        EXPECT_EQ(h.stored().size(), static_cast<size_t>(2 + c.keptKeys.size()));
    }
}

TEST(SettingsLoad, AnIdentityThatCannotBeWrittenFailsTheLoad) {
    SealedHost h;
    h.refuseSeal = true;
    EXPECT_THROW(h.load(), StateError);
    EXPECT_FALSE(QFile::exists(h.file()));
}

TEST(SettingsGetters, StoredFormsAndDefaults) {
    SealedHost h;
    h.writeSealed(R"({"deviceId":"i","deviceSecret":"s","autoAccept":"false","stayOnline":"0","mutedByApp":"true",
                      "startupChosen":"1","server":"  https://Velmora.example:8443/api?x=1 "})");
    auto s = h.load();
    EXPECT_TRUE(s->autoAccept()) << "only \"0\" turns it off";
    EXPECT_FALSE(s->stayOnline());
    EXPECT_FALSE(s->mutedByApp()) << "only \"1\" counts";
    EXPECT_TRUE(s->startupChosen());
    EXPECT_EQ(s->server().toString(), QStringLiteral("https://velmora.example:8443"));
    EXPECT_EQ(s->deviceName(), QSysInfo::machineHostName());
    EXPECT_FALSE(s->email());
    EXPECT_EQ(s->_unlockFailures(), 0);

    Settings defaults(h.file(), h.host, {});
    EXPECT_EQ(defaults.server().toString(), defaultServerText());
    EXPECT_TRUE(defaults.stayOnline());
    EXPECT_FALSE(defaults.startupChosen());

    // Plain HTTP off the local network falls back to the loopback server.
    Settings remote(h.file(), h.host, {{QStringLiteral("server"), QStringLiteral("http://203.0.113.5:8787")}});
    EXPECT_EQ(remote.server().toString(), QStringLiteral("http://127.0.0.1:8787"));
}

TEST(SettingsSetters, StoredFormsOfEverySetter) {
    SealedHost h;
    auto s = h.load();
    auto storedValue = [&](const char* key) -> std::optional<std::string> {
        Json stored = h.stored();
        auto it = stored.find(key);
        if (it == stored.end())
            return std::nullopt;
        return it->get<std::string>();
    };

    runTask(s->setAutoAccept(false));
    EXPECT_EQ(storedValue("autoAccept"), "0");
    runTask(s->setAutoAccept(true));
    EXPECT_EQ(storedValue("autoAccept"), std::nullopt) << "on removes the key";
    runTask(s->setStayOnline(false));
    EXPECT_EQ(storedValue("stayOnline"), "0");
    runTask(s->setMutedByApp(true));
    EXPECT_EQ(storedValue("mutedByApp"), "1");
    runTask(s->setMutedByApp(false));
    EXPECT_EQ(storedValue("mutedByApp"), std::nullopt);
    runTask(s->setStartupChosen());
    EXPECT_EQ(storedValue("startupChosen"), "1");
    runTask(s->setServer(QUrl(QStringLiteral("https://velmora.example:8443"))));
    EXPECT_EQ(storedValue("server"), "https://velmora.example:8443");
    runTask(s->setDeviceName(QStringLiteral("Bureau de Léa")));
    EXPECT_EQ(s->deviceName(), QStringLiteral("Bureau de Léa"));
    runTask(s->setAccount(QStringLiteral("tok"), QStringLiteral("lea@example.org")));
    EXPECT_EQ(storedValue("email"), "lea@example.org");
    runTask(s->setAccount(std::nullopt, std::nullopt));
    EXPECT_FALSE(s->token());
    EXPECT_EQ(storedValue("token"), std::nullopt);

    const QString devices = QStringLiteral(R"([{"id":"a","name":"PC","platform":"linux","online":false}])");
    runTask(s->setKnownDevices(devices));
    const int seals = h.seals;
    runTask(s->setKnownDevices(devices));
    EXPECT_EQ(h.seals, seals) << "the same list writes nothing";
    runTask(s->setKnownDevices(std::nullopt));
    EXPECT_EQ(storedValue("knownDevices"), std::nullopt);
    EXPECT_FALSE(QFile::exists(h.file() + QStringLiteral(".tmp")));
}

TEST(SettingsSetters, UnlockFailuresCountAndClear) {
    SealedHost h;
    auto s = h.load();
    runTask(s->setUnlockSecret(QStringLiteral("1234")));
    int seals = h.seals;
    runTask(s->setUnlockResult(true));
    EXPECT_EQ(h.seals, seals) << "success with no failures writes nothing";
    runTask(s->setUnlockResult(false));
    EXPECT_FALSE(s->unlockSecretRefused());
    runTask(s->setUnlockResult(false));
    EXPECT_EQ(s->_unlockFailures(), 2);
    EXPECT_TRUE(s->unlockSecretRefused());
    EXPECT_EQ(h.stored()["unlockFailures"], "2");
    runTask(s->setUnlockSecret(std::nullopt));
    EXPECT_EQ(s->_unlockFailures(), 0);
    EXPECT_FALSE(s->unlockSecretRefused());
    EXPECT_FALSE(s->unlockSecret());
    runTask(s->setUnlockResult(false));
    runTask(s->setUnlockResult(true));
    EXPECT_FALSE(h.stored().contains("unlockFailures"));
}

TEST(SettingsSetters, AnUnreadableFailureCountKeepsTheSecretRefused) {
    SealedHost h;
    h.writeSealed(R"({"deviceId":"i","deviceSecret":"s","unlockSecret":"1234","unlockFailures":"deux"})");
    auto s = h.load();
    EXPECT_THROW(s->_unlockFailures(), FormatError);
    EXPECT_TRUE(s->unlockSecretRefused());
    runTask(s->setUnlockResult(false));
    EXPECT_EQ(s->_unlockFailures(), 2);
    runTask(s->setUnlockResult(true));
    EXPECT_EQ(s->_unlockFailures(), 0);
}

namespace {
// Sealing that takes a while, as a real facade's may: writes overlap.
class SlowSealingHost : public RecordingHost {
public:
    LinuxSealer* sealer = nullptr;
    int busy = 0;
    int mostAtOnce = 0;
    QList<Json> sealedMaps;
    QCoro::Task<QByteArray> protect(QByteArray plain) override {
        mostAtOnce = std::max(mostAtOnce, ++busy);
        co_await delay(std::chrono::milliseconds(QRandomGenerator::global()->bounded(1, 15)));
        --busy;
        sealedMaps.append(json::parseObject(plain));
        co_return sealer->protect(plain);
    }
    QCoro::Task<QByteArray> unprotect(QByteArray sealed) override { co_return sealer->unprotect(sealed); }
};

// Settings in a fresh folder whose writes seal slowly.
struct SlowSealedSettings {
    SealedHost keys;
    SlowSealingHost host;
    std::unique_ptr<Settings> settings;
    SlowSealedSettings() {
        host.sealer = keys.sealer.get();
        host.supportFolder = keys.host.supportFolder;
        settings = runTask(Settings::load(host));
    }
};
} // namespace

TEST(SettingsWrites, OverlappingWritesRunInOrderAndEndWithTheLatestMap) {
    SlowSealedSettings slow;
    auto& [keys, host, s] = slow;
    std::vector<QCoro::Task<>> writes;
    for (int i = 0; i < 20; ++i) {
        writes.push_back(s->setDeviceName(QString::number(i)));
        // The first write is still sealing: the later ones wait their turn.
        EXPECT_EQ(s->deviceName(), QString::number(i)) << "getters see a change before its write";
        writes.push_back(s->setMutedByApp(i % 2 == 0));
        EXPECT_EQ(s->mutedByApp(), i % 2 == 0);
    }
    EXPECT_GE(host.busy, 1) << "the writes overlap";
    for (auto& write : writes)
        runTask(std::move(write));
    const Json stored = keys.stored();
    EXPECT_EQ(stored["deviceName"], "19");
    EXPECT_FALSE(stored.contains("mutedByApp"));
    EXPECT_FALSE(QFile::exists(keys.file() + QStringLiteral(".tmp")));
}

TEST(SettingsWrites, SlowOverlappingWritesQueueUpInOrder) {
    SlowSealedSettings slow;
    auto& [keys, host, s] = slow;
    std::vector<QCoro::Task<>> writes;
    for (int i = 1; i <= 12; ++i)
        writes.push_back(s->setDeviceName(QString::number(i)));
    writes.push_back(s->setStayOnline(false));
    for (auto& write : writes)
        runTask(std::move(write));
    EXPECT_EQ(host.mostAtOnce, 1) << "one write at a time";
    // Every write seals the map as it stands when its turn comes: never older
    // than the one before it.
    int previous = 0;
    for (const Json& map : host.sealedMaps) {
        const int name = map.contains("deviceName") ? QString::fromStdString(map["deviceName"]).toInt() : 0;
        EXPECT_GE(name, previous);
        previous = name;
    }
    const Json stored = keys.stored();
    EXPECT_EQ(stored["deviceName"], "12");
    EXPECT_EQ(stored["stayOnline"], "0");
    EXPECT_FALSE(QFile::exists(keys.file() + QStringLiteral(".tmp")));
}

TEST(SettingsWrites, AFailedWriteFailsTheSetterAndKeepsTheChangeInMemory) {
    SealedHost h;
    auto s = h.load();
    h.refuseSeal = true;
    EXPECT_THROW(runTask(s->setDeviceName(QStringLiteral("nouveau"))), StateError);
    EXPECT_EQ(s->deviceName(), QStringLiteral("nouveau"));
    h.refuseSeal = false;
    EXPECT_FALSE(h.stored().contains("deviceName")) << "the file keeps the last whole map";
    runTask(s->setMutedByApp(true)); // the queue goes on after a failure
    EXPECT_EQ(h.stored()["deviceName"], "nouveau");

    // A folder that cannot be written to fails the same way.
    QDir(h.host.supportFolder).removeRecursively();
    EXPECT_THROW(runTask(s->setStayOnline(false)), FileSystemError);
}

// Writes settings as fast as it can until killed. Arguments: support folder, key file.
VELMORA_TEST_CHILD(settings_writer) {
    SealedHost h(QString::fromStdString(args.at(1)));
    h.host.supportFolder = QString::fromStdString(args.at(0));
    auto s = runTask(Settings::load(h.host));
    const QString filler(4000, u'x');
    for (int i = 0;; ++i) {
        runTask(s->setKnownDevices(QStringLiteral("%1:%2").arg(i).arg(filler)));
        runTask(s->setDeviceName(QString::number(i)));
        if (i == 0)
            QFile(h.host.supportFolder + QStringLiteral("/../writing")).open(QIODevice::WriteOnly);
    }
    return 0;
}

TEST(SettingsWrites, KillingAWriterAtAnyMomentLeavesAWholeFile) {
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/support");
    QDir().mkpath(folder);
    const QString keyFile = dir.path() + QStringLiteral("/cle.bin");
    SealedHost reader(keyFile);
    reader.host.supportFolder = folder;
    auto* random = QRandomGenerator::global();
    QString identity;
    int lastSeen = -1;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const QString writing = dir.path() + QStringLiteral("/writing");
        QFile::remove(writing);
        Process writer = startChild("settings_writer", {folder.toStdString(), keyFile.toStdString()});
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(writing); }, 20s));
        QThread::usleep(random->bounded(0, 20000));
        writer.signal(SIGKILL);
        writer.wait();

        Json stored;
        ASSERT_NO_THROW(stored = reader.stored()) << "a killed write must leave a whole, sealed file";
        const QString id = json::string(stored, "deviceId");
        if (identity.isEmpty())
            identity = id;
        EXPECT_EQ(id, identity) << "the identity never changes";
        if (auto name = json::optString(stored, "deviceName")) {
            const int seen = name->toInt();
            EXPECT_GE(seen, 0);
            lastSeen = std::max(lastSeen, seen);
            const QString devices = json::string(stored, "knownDevices");
            EXPECT_TRUE(devices.startsWith(*name + u':') || devices.startsWith(QString::number(seen + 1) + u':'));
            EXPECT_EQ(devices.size(), devices.indexOf(u':') + 1 + 4000);
        }
    }
    EXPECT_GE(lastSeen, 0) << "the writer never got a write through";
}
