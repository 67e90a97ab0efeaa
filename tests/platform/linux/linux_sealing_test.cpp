// Real libsodium sealing with a real key file; the keyring is reached only in
// the time-limit test, through a bus socket that never answers.

#include "platform/linux/linux_sealing.h"

#include "base/errors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::test;
using namespace std::chrono_literals;

namespace {

SealingOptions fileOnly(const QString& keyFile) {
    SealingOptions options;
    options.keyFile = keyFile;
    options.useKeyring = false;
    return options;
}

void expectRefused(LinuxSealer& sealer, const QByteArray& bytes, const char* what) {
    try {
        sealer.unprotect(bytes);
        ADD_FAILURE() << what << " opened";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Échec du chiffrement Windows")) << what;
    }
}

} // namespace

TEST(LinuxSealing, RoundTripCreatesAPrivateKeyFileOnce) {
    QTemporaryDir dir;
    const QString keyFile = dir.path() + QStringLiteral("/config/Velmora/cle.bin");
    LinuxSealer sealer(fileOnly(keyFile));
    QByteArray binary(50000, Qt::Uninitialized);
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>(i * 7);
    for (const QByteArray& plain : {QByteArray("{\"deviceSecret\":\"s3cr3t-value\"}"), QByteArray(), binary}) {
        const QByteArray sealed = sealer.protect(plain);
        if (!plain.isEmpty()) {
            EXPECT_FALSE(sealed.contains(plain.left(16)));
        }
        EXPECT_EQ(sealer.unprotect(sealed), plain);
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    // Another process of the same user (a new sealer on the same file) opens it.
    const QByteArray sealed = sealer.protect("same user");
    LinuxSealer later(fileOnly(keyFile));
    EXPECT_EQ(later.unprotect(sealed), QByteArray("same user"));
    EXPECT_EQ(QFileInfo(keyFile).size(), 32);
}

TEST(LinuxSealing, TamperedForeignOrGarbageBytesAreRefused) {
    QTemporaryDir dir;
    LinuxSealer sealer(fileOnly(dir.path() + QStringLiteral("/a/cle.bin")));
    LinuxSealer other(fileOnly(dir.path() + QStringLiteral("/b/cle.bin")));
    const QByteArray sealed = sealer.protect("{\"token\":\"abc\"}");
    ASSERT_GT(sealed.size(), 44);
    auto flipped = [&](int index) {
        QByteArray copy = sealed;
        copy[index] = static_cast<char>(copy[index] ^ 0x01);
        return copy;
    };
    expectRefused(sealer, flipped(0), "damaged header");
    expectRefused(sealer, flipped(10), "damaged nonce");
    expectRefused(sealer, flipped(30), "damaged tag");
    expectRefused(sealer, flipped(static_cast<int>(sealed.size()) - 1), "damaged text");
    expectRefused(sealer, sealed.left(sealed.size() - 1), "truncated");
    expectRefused(sealer, QByteArray(), "empty");
    expectRefused(sealer, QByteArray("{\"token\":\"abc\"}"), "plain JSON");
    expectRefused(other, sealed, "another user's bytes");
}

TEST(LinuxSealing, ProcessesRacingToCreateTheKeyAgreeOnOne) {
    QTemporaryDir dir;
    const QString keyFile = dir.path() + QStringLiteral("/cle.bin");
    for (int round = 0; round < 5; ++round) {
        QFile::remove(keyFile);
        LinuxSealer first(fileOnly(keyFile));
        LinuxSealer second(fileOnly(keyFile));
        QByteArray a, b;
        std::thread one([&] { a = first.protect("one"); });
        std::thread two([&] { b = second.protect("two"); });
        one.join();
        two.join();
        EXPECT_EQ(first.unprotect(b), QByteArray("two"));
        EXPECT_EQ(second.unprotect(a), QByteArray("one"));
    }
}

TEST(LinuxSealing, ASilentSessionBusFallsBackToTheKeyFileUnlessTheKeyIsInTheKeyring) {
    QTemporaryDir dir;
    const QByteArray socketPath = QFile::encodeName(dir.path() + QStringLiteral("/bus"));
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(static_cast<size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), static_cast<size_t>(socketPath.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0); // accepts connections, never says a word
    const QByteArray busAddress = "unix:path=" + socketPath;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.constData(), 1);

    // Where an earlier run put the key in the keyring, a silent keyring makes
    // no key: it is a refusal, asked again only after a while. This is timed
    // first: a call abandoned at its limit is cancelled, and a later call that
    // joins the bus connection it was still opening fails at once.
    QTemporaryDir other;
    const QByteArray sealed = LinuxSealer(fileOnly(other.path() + QStringLiteral("/cle.bin"))).protect("x");
    QTemporaryDir marked;
    QFile mark(marked.path() + QStringLiteral("/trousseau"));
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();
    SealingOptions options;
    options.keyFile = marked.path() + QStringLiteral("/cle.bin");
    options.keyringTimeout = std::chrono::milliseconds(300);
    options.keyringTimeoutForItsKey = std::chrono::milliseconds(900);
    LinuxSealer waiting(options);
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(waiting.unprotect(sealed), StateError);
    EXPECT_GE(clock.elapsed(), 850) << "the keyring holding the key is waited for longer";
    clock.restart();
    EXPECT_THROW(waiting.protect("y"), StateError);
    EXPECT_LT(clock.elapsed(), 250) << "not asked again at once";
    EXPECT_FALSE(QFileInfo::exists(options.keyFile));

    // Without that mark, the key file is the fallback.
    options.keyFile = dir.path() + QStringLiteral("/cle.bin");
    LinuxSealer sealer(options);
    clock.restart();
    const QByteArray own = sealer.protect("x");
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(QFileInfo::exists(options.keyFile));
    EXPECT_EQ(LinuxSealer(fileOnly(options.keyFile)).unprotect(own), QByteArray("x"));

    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::close(listener);
}

// Seals (args: "seal", key file, bytes file) or opens ("open", ...) in a
// process of its own, as two runs of the program would, with the session bus
// of the environment.
VELMORA_TEST_CHILD(keyring_sealer) {
    SealingOptions options;
    options.keyFile = QString::fromStdString(args.at(1));
    LinuxSealer sealer(options);
    QFile bytes(QString::fromStdString(args.at(2)));
    try {
        if (args.at(0) == "seal") {
            if (!bytes.open(QIODevice::WriteOnly))
                return 3;
            bytes.write(sealer.protect("{\"deviceSecret\":\"abc\"}"));
            return 0;
        }
        if (!bytes.open(QIODevice::ReadOnly))
            return 3;
        return sealer.unprotect(bytes.readAll()) == "{\"deviceSecret\":\"abc\"}" ? 0 : 4;
    } catch (const StateError&) {
        return 5;
    }
}

TEST(LinuxSealing, TheKeyLivesInARealSecretServiceKeyringWhenOneAnswers) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    QDir().mkpath(dir.path() + QStringLiteral("/home/.local/share"));
    QDir().mkpath(dir.path() + QStringLiteral("/run"));
    QFile::setPermissions(dir.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const std::string bus = "unix:path=" + root + "/bus";
    Process::Options env;
    env.env = {{"HOME", root + "/home"},
               {"XDG_DATA_HOME", root + "/home/.local/share"},
               {"XDG_CONFIG_HOME", root + "/home/.config"},
               {"XDG_RUNTIME_DIR", root + "/run"},
               {"DBUS_SESSION_BUS_ADDRESS", bus}};
    Process daemon = startBusDaemon(root + "/bus", env);
    // A login keyring unlocked with a password, as a desktop session has.
    Process keyring = Process::start(
        {"sh", "-c", "printf motdepasse | exec gnome-keyring-daemon --foreground --unlock --components=secrets"}, env);
    auto answers = [&] {
        return runCommand({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus, "dbus-send", "--session", "--print-reply",
                           "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                           "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
                           "string:Label"},
                          5s) == 0;
    };
    ASSERT_TRUE(waitUntil(answers, 60s)) << "gnome-keyring-daemon did not come up";

    const std::string keyFile = root + "/home/.config/Velmora/cle.bin";
    const std::string sealed = root + "/sealed.bin";
    Process seal = startChild("keyring_sealer", {"seal", keyFile, sealed}, env);
    EXPECT_EQ(seal.wait(30s), 0);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile))) << "the key went to the keyring, not to a file";
    Process open = startChild("keyring_sealer", {"open", keyFile, sealed}, env);
    EXPECT_EQ(open.wait(30s), 0) << "a later run finds the key in the keyring";

    // A run without the keyring can neither open nor seal, and makes no key
    // of its own: the settings it cannot read are not written over.
    Process::Options noBus = env;
    noBus.env["DBUS_SESSION_BUS_ADDRESS"] = "";
    noBus.env["XDG_RUNTIME_DIR"] = root + "/home";
    EXPECT_EQ(startChild("keyring_sealer", {"open", keyFile, sealed}, noBus).wait(30s), 5);
    EXPECT_EQ(startChild("keyring_sealer", {"seal", keyFile, root + "/blind.bin"}, noBus).wait(30s), 5);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(keyFile)));
    EXPECT_EQ(startChild("keyring_sealer", {"open", keyFile, sealed}, env).wait(30s), 0);

    // A key file from an older run stays the sealing key: runs with and
    // without the keyring open each other's bytes, and the keyring's still open.
    QFile::remove(QString::fromStdString(root + "/home/.config/Velmora/trousseau"));
    const std::string withoutBus = root + "/without-bus.bin";
    EXPECT_EQ(startChild("keyring_sealer", {"seal", keyFile, withoutBus}, noBus).wait(30s), 0);
    EXPECT_EQ(startChild("keyring_sealer", {"open", keyFile, withoutBus}, env).wait(30s), 0);
    EXPECT_EQ(startChild("keyring_sealer", {"open", keyFile, sealed}, env).wait(30s), 0);
    const std::string withBus = root + "/with-bus.bin";
    EXPECT_EQ(startChild("keyring_sealer", {"seal", keyFile, withBus}, env).wait(30s), 0);
    EXPECT_EQ(startChild("keyring_sealer", {"open", keyFile, withBus}, noBus).wait(30s), 0);

    keyring.stop();
    daemon.stop();
}
