// Updates end to end: published with velmora-serveur's own signing command
// (with a key pair made by the test), found by the controller, downloaded,
// verified and installed by the real installer into a temporary program
// folder. The facade around the installer is the recording one, so the test
// process is neither restarted nor ended.

#include "tests/core/app_controller_support.h"
#include "tests/core/updater_keys.h"

#include "base/async.h"
#include "base/json.h"
#include "platform/update_install.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Publishes signed archives on a loopback server and follows them through a controller that
// believes it is build 3: the check, the download, the verification and the installation into a
// temporary program folder. The fixture prepares the key, the program files and the archive, and
// its copy() joins the controller to a host that runs the real installer. Tests publish before
// copy() when the check made on connecting should find the update, and call checkUpdate themselves
// otherwise. Tampering is done on the server's own files, and the outcome is read from the notices
// and from the program folder.
const QString latest = QStringLiteral("Vous avez la dernière version.");
// One message serves a bad signature found by the check and an archive that does not match its
// manifest during installation.
const QString badUpdate =
    QStringLiteral("La mise à jour reçue n’est pas celle qui a été publiée. Elle n’a pas été installée.");

// Creates the missing parent folders and replaces earlier content. The assertion leaves this
// function only, so after a failure the caller runs on, with the test marked as failed.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that can't be opened reads as empty, so a missing file and an empty one look the same to
// the callers.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real installer, in a program folder of the test's.
class InstallingHost : public RecordingHost {
public:
    UpdateLayout layout;
    QString packageList; // dpkg's file list, for a copy the package manager owns
    QStringList archives;
    QFileDevice::Permissions folderPermissions;
    // When empty, the archive goes straight to the installer.
    std::function<bool()> holdUntil; // the verified archive waits here until this holds
    // Records the call and the archive's path, and reads the folder's permissions now because the
    // download folder is gone once the update is over.
    QCoro::Task<> installUpdate(QString archive) override {
        calls << QStringLiteral("installUpdate");
        archives << archive;
        folderPermissions = QFileInfo(QFileInfo(archive).absolutePath()).permissions();
        // Waits at most 500 times 10 ms, about 5 s, then installs anyway, so a condition that
        // never holds fails the test's own checks instead of hanging it. Each pause yields to the
        // event loop, which is what lets the awaited work finish.
        for (int i = 0; holdUntil && !holdUntil() && i < 500; ++i)
            co_await delay(std::chrono::milliseconds(10));
        // The qualified name is required: the plain one would find this member function instead of
        // the installer's free function.
        co_await velmora::installUpdate(archive, layout);
    }
    // Applies the real ownership rule to the test's layout. It reads packageList at each call, so
    // a test can set that field after the controller has been built.
    bool updatesBySystem() const override { return installedBySystem(layout, packageList); }
};

// A free function with pointer parameters, because these are copied into the coroutine, whereas
// the captures of a lambda would vanish with the lambda. Both targets must outlive the check. The
// mark is set once the check has finished, not when it is sent.
QCoro::Task<> checkThenMark(AppController* controller, bool* done) {
    co_await controller->checkUpdate(true);
    *done = true;
}

class ControllerUpdateOnRecordingHost : public ::testing::Test {
protected:
    // Skipping here also keeps the test body from running, so tests can count on the key, the
    // program folder and the archive being there.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
            GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
        keyFile = work.filePath(QStringLiteral("cle.pem"));
        writeFile(keyFile, UpdateKeys::shared().privatePem());
        QFile(keyFile).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        program = work.filePath(QStringLiteral("programme"));
        // The installed program is these two files, and the archive holds the same two paths with
        // other contents. Replacing both is what the count of displaced files relies on later.
        writeFile(program + QStringLiteral("/velmora"), "runner 3");
        writeFile(program + QStringLiteral("/data/libapp.so"), "app 3");

        // A few hundred kilobytes that do not compress, so the download comes in many chunks.
        QByteArray payload(400 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same bytes in each run. The size is 409600 bytes, a multiple of
        // four, so the 102400 generated numbers fill the buffer to its end.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(payload.data()), payload.size() / 4);
        writeFile(work.filePath(QStringLiteral("contenu/velmora")), "runner 4");
        writeFile(work.filePath(QStringLiteral("contenu/data/libapp.so")), payload);
        archive = work.filePath(QStringLiteral("velmora-4.zip"));
        // With -a the .zip ending selects the format, and -C with "." stores the paths relative to
        // the content folder, so they match those in the program folder.
        ASSERT_EQ(runCommand({"bsdtar", "-a", "-cf", archive.toStdString(), "-C",
                              work.filePath(QStringLiteral("contenu")).toStdString(), "."}),
                  0);
        downloads = work.filePath(QStringLiteral("tmp"));
        QDir().mkpath(downloads);
    }

    // Downloads go to the test's folder unless `ownTemporaryFolder`.
    std::unique_ptr<Copy> copy(bool ownTemporaryFolder = false) {
        auto facade = std::make_unique<InstallingHost>();
        facade->layout =
            UpdateLayout{program, program + QStringLiteral("/velmora"), QStringLiteral("velmora"), systemTarTool()};
        auto made = std::make_unique<Copy>(
            server.url(), QStringLiteral("PC"), QStringList{},
            [this, ownTemporaryFolder](AppControllerOptions& options) {
                // The controller checks signatures against the test's own public key, the partner
                // of the private key written for the publish command.
                options.updateKey = UpdateKeys::shared().modulusHex();
                // A published build 4 is therefore newer, while build 3 is not.
                options.build = 3;
                if (!ownTemporaryFolder)
                    options.updateFolder = downloads;
            },
            std::move(facade));
        // Being online does not mean that the check made on connecting has been answered, so tests
        // that need the update wait for it separately. This is an EXPECT because an ASSERT can't
        // be used in a function that returns a value.
        EXPECT_TRUE(made->waitOnline());
        return made;
    }

    QString manifestFile() const { return server.dataDir() + QStringLiteral("/mise-a-jour.json"); }

    // Rewrites the published reply: the manifest text through `edit`, then
    // signed again with the test key when `resign`.
    void rewrite(const std::function<void(std::string&)>& edit, bool resign) {
        // The manifest is JSON text held as a string inside the reply, and the signature covers
        // exactly those bytes. That is why edits are made on the text: with the old signature
        // kept, one changed character is enough to break the match.
        Json reply = json::parseObject(readFile(manifestFile()));
        std::string manifest = reply["manifest"].get<std::string>();
        edit(manifest);
        reply["manifest"] = manifest;
        if (resign)
            reply["signature"] =
                UpdateKeys::shared().sign(QByteArray::fromStdString(manifest)).toBase64().toStdString();
        writeFile(manifestFile(), json::dump(reply));
    }

    // Maps relative paths to contents, hidden files and subfolders included, so comparing two
    // results shows a file that was added, removed or changed. Empty folders do not appear.
    QMap<QString, QByteArray> programFiles() const {
        QMap<QString, QByteArray> files;
        QDirIterator it(program, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(program).relativeFilePath(path), readFile(path));
        }
        return files;
    }

    // Declared first, so it is destroyed last of the fixture's members. The copies are locals of
    // the tests and are gone before the server and the work folder.
    LocalServer server;
    QTemporaryDir work;
    QString keyFile, program, archive, downloads;
};

} // namespace

TEST_F(ControllerUpdateOnRecordingHost, PublishedUpdateIsFoundDownloadedWithProgressAndInstalled) {
    ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux")), 0);
    auto a = copy(true);
    // The welcome's own check finds it.
    ASSERT_TRUE(waitUntil([&] { return (*a)->availableUpdate().has_value(); }));
    const AppUpdate update = *(*a)->availableUpdate();
    EXPECT_EQ(update.name, QStringLiteral("Velmora 4"));
    EXPECT_EQ(update.notes, QStringLiteral("Corrections et « nouveautés »"));
    EXPECT_EQ(update.size, QFileInfo(archive).size());
    EXPECT_EQ(update.sha256,
              QString::fromLatin1(QCryptographicHash::hash(readFile(archive), QCryptographicHash::Sha256).toHex()));

    // From now on the server's manifest no longer matches its signature: a
    // check that ran during the download would say so.
    rewrite([](std::string& m) { m.replace(m.find("Velmora 4"), 9, "Velmora 5"); }, false);
    QList<int> percents;
    int notifications = 0;
    bool askedDuringDownload = false;
    QObject::connect(a->controller.get(), &AppController::changed, a->controller.get(), [&] {
        // Progress has no value outside a download, so changes signalled for other reasons are not
        // counted.
        const auto progress = (*a)->updateProgress();
        if (!progress)
            return;
        ++notifications;
        percents << int(*progress * 100);
        // The first step above zero proves that bytes are arriving, so the extra check starts in
        // the middle of the download. Had it really asked the server, the altered manifest would
        // have left a notice.
        if (!askedDuringDownload && *progress > 0) {
            askedDuringDownload = true;
            // A check asked from the settings while downloading does nothing.
            spawn((*a)->checkUpdate(true));
        }
    });
    runTask((*a)->installUpdate(), 60s);
    EXPECT_TRUE(a->notices.isEmpty()) << a->notices.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE((*a)->updateProgress());
    EXPECT_TRUE(askedDuringDownload);
    // Once at 0, then at most once per whole percent.
    EXPECT_LE(notifications, 101);
    // More than a start and an end: at least one step in between must have been signalled.
    EXPECT_GE(notifications, 3);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Sorted and without equal neighbours means strictly rising, so no percentage is announced
    // twice.
    EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
    EXPECT_EQ(percents.back(), 100);

    // Downloaded as mise-a-jour.zip in a temporary folder of this user's only, gone afterwards.
    auto& facade = static_cast<InstallingHost&>(a->host);
    ASSERT_EQ(facade.archives.size(), 1);
    EXPECT_EQ(QFileInfo(facade.archives[0]).fileName(), QStringLiteral("mise-a-jour.zip"));
    EXPECT_TRUE(facade.archives[0].startsWith(QDir::tempPath() + QStringLiteral("/")));
    EXPECT_EQ(facade.folderPermissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                          QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(facade.archives[0]).absolutePath()));

    const QMap<QString, QByteArray> files = programFiles();
    EXPECT_EQ(files.value(QStringLiteral("velmora")), "runner 4");
    EXPECT_EQ(files.value(QStringLiteral("data/libapp.so")).size(), 400 * 1024);
    // The installer leaves the replaced files beside the new ones, with ".ancien-" in their names:
    // one for the runner and one for the library.
    int displaced = 0;
    for (const QString& name : files.keys())
        displaced += name.contains(QStringLiteral(".ancien-"));
    EXPECT_EQ(displaced, 2);
}

TEST_F(ControllerUpdateOnRecordingHost, ACopyThePackageManagerOwnsAnnouncesTheUpdateButNeverInstallsIt) {
    ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux")), 0);
    const QString list = work.filePath(QStringLiteral("velmora.list"));
    // Lists the program folder and the runner by their full paths, which makes this copy count as
    // one the package manager installed.
    writeFile(list, "/.\n" + program.toUtf8() + "\n" + program.toUtf8() + "/velmora\n");
    auto a = copy();
    auto& facade = static_cast<InstallingHost&>(a->host);
    facade.packageList = list;
    ASSERT_TRUE(waitUntil([&] { return (*a)->availableUpdate().has_value(); }));
    const QMap<QString, QByteArray> before = programFiles();
    bool progressed = false;
    // Watches each change during the call, since progress that appeared and vanished again would
    // not show afterwards.
    QObject::connect(a->controller.get(), &AppController::changed, a->controller.get(),
                     [&] { progressed = progressed || (*a)->updateProgress().has_value(); });
    runTask((*a)->installUpdate(), 60s);
    EXPECT_FALSE(progressed);
    EXPECT_FALSE(facade.calls.contains(QStringLiteral("installUpdate")));
    EXPECT_EQ(programFiles(), before);
    EXPECT_TRUE(QDir(downloads).isEmpty());
    EXPECT_EQ((*a)->availableUpdate()->name, QStringLiteral("Velmora 4"));
}

TEST_F(ControllerUpdateOnRecordingHost, ACheckAnsweredAfterTheDownloadBeganLeavesTheUpdateAlone) {
    ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux")), 0);
    auto a = copy();
    ASSERT_TRUE(waitUntil([&] { return (*a)->availableUpdate().has_value(); }));
    // The update is already known to the controller, so the removal affects just the answer to the
    // next check.
    QFile::remove(manifestFile()); // the check below now hears of nothing newer
    bool checked = false;
    auto& facade = static_cast<InstallingHost&>(a->host);
    // Keeps the installation open until the check has been answered. Without it a quick download
    // could finish first, and the answer would no longer fall within the update.
    facade.holdUntil = [&] { return checked; };
    // Asked before the download, answered while it runs.
    spawn(checkThenMark(a->controller.get(), &checked));
    runTask((*a)->installUpdate(), 60s);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(a->notices.isEmpty()) << a->notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE((*a)->availableUpdate());
    EXPECT_EQ(facade.archives.size(), 1);
}

TEST_F(ControllerUpdateOnRecordingHost, ChecksThatFindNothingOrABadSignature) {
    struct Case {
        const char* what;
        int build;
        const char* platform;
        std::function<void()> tamper;
        QString notice;
    };
    const std::vector<Case> cases{
        {"build not greater than the running one", 3, "linux", {}, latest},
        {"no entry for this platform", 9, "windows", {}, latest},
        {"signature one byte short", 4, "linux",
         [&] {
             Json reply = json::parseObject(readFile(manifestFile()));
             QByteArray signature =
                 QByteArray::fromBase64(QByteArray::fromStdString(reply["signature"].get<std::string>()));
             // Dropping the first byte leaves valid base64 of a signature that is one byte too
             // short, so the refusal concerns the signature and not its encoding.
             reply["signature"] = signature.mid(1).toBase64().toStdString();
             writeFile(manifestFile(), json::dump(reply));
         },
         badUpdate},
        {"manifest changed by one character", 4, "linux",
         [&] { rewrite([](std::string& m) { m.replace(m.find("Velmora 4"), 9, "Velmora 5"); }, false); }, badUpdate},
    };
    // Nothing has been published yet, so the check made on connecting can't find an update that
    // would upset the cases below.
    auto a = copy();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh publication, with nothing left of the entries or the
        // tampering of the one before.
        QFile::remove(manifestFile());
        ASSERT_EQ(server.publish(keyFile, archive, c.build, QString::fromLatin1(c.platform)), 0);
        if (c.tamper)
            c.tamper();
        a->notices.clear();
        runTask((*a)->checkUpdate(true));
        EXPECT_EQ(a->notices, QStringList{c.notice});
        EXPECT_FALSE((*a)->availableUpdate());
    }
    // A known update stays known when a later check fails.
    QFile::remove(manifestFile());
    ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux")), 0);
    runTask((*a)->checkUpdate(false));
    ASSERT_TRUE((*a)->availableUpdate());
    server.stop();
    a->notices.clear();
    runTask((*a)->checkUpdate(true), 30s);
    EXPECT_EQ(a->notices, QStringList{QStringLiteral("Serveur injoignable.")});
    EXPECT_TRUE((*a)->availableUpdate());
}

TEST_F(ControllerUpdateOnRecordingHost, DownloadsThatDoNotMatchInstallNothing) {
    struct Case {
        const char* what;
        std::function<void()> tamper;
        QString notice;
    };
    const QString served = server.dataDir() + QStringLiteral("/telecharger/linux");
    const std::vector<Case> cases{
        {"digest written in upper case",
         [&] {
             rewrite(
                 [](std::string& m) {
                     // The searched text is 10 characters long, so the position is that of the
                     // first digit. The loop covers the 64 hexadecimal digits of a SHA-256 digest.
                     // The manifest is signed again afterwards, so the digest's spelling is the
                     // one thing left to refuse.
                     const auto at = m.find("\"sha256\":\"") + 10;
                     for (size_t i = at; i < at + 64; ++i)
                         m[i] = char(std::toupper(static_cast<unsigned char>(m[i])));
                 },
                 true);
         },
         badUpdate},
        {"more bytes than the size",
         [&] {
             QFile file(served);
             ASSERT_TRUE(file.open(QIODevice::Append));
             // Seven bytes beyond the size in the manifest, which itself stays correctly signed.
             file.write("de trop");
         },
         badUpdate},
        {"archive not served", [&] { QFile::remove(served); }, QStringLiteral("Serveur injoignable.")},
    };
    auto a = copy();
    const QMap<QString, QByteArray> before = programFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(manifestFile());
        ASSERT_EQ(server.publish(keyFile, archive, 4, QStringLiteral("linux")), 0);
        c.tamper();
        // Comes after the tampering so that the controller reads the altered manifest. The check
        // must accept each case, which places the failure in the download and not in the
        // signature.
        runTask((*a)->checkUpdate(false));
        ASSERT_TRUE((*a)->availableUpdate());
        a->notices.clear();
        runTask((*a)->installUpdate(), 60s);
        EXPECT_EQ(a->notices, QStringList{c.notice});
        EXPECT_FALSE((*a)->updateProgress());
        // The archive never reached the installer, so the unchanged program folder is not the
        // result of an installation that was undone.
        EXPECT_EQ(a->host.count(QStringLiteral("installUpdate")), 0);
        EXPECT_EQ(programFiles(), before);
    }
}
