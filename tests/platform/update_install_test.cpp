// Update installation on real folders with the real extraction tool (bsdtar,
// which reads zip archives like Windows' tar.exe).

#include "platform/update_install.h"

#include "base/errors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Installs updates into a temporary program folder and compares its files before and after. The
// fixture lays down a small old program, packs zip archives and turns the installer's errors into
// text, so an empty string means success. Tests work on snapshots, maps from relative path to
// content, which leave out the staging folder; where that folder matters it is looked at
// separately. Displaced files are recognised by a numeric stamp at the end of their name. The last
// test needs neither fixture nor archive: it feeds package file lists to installedBySystem.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that cannot be opened reads as a marker text, so a comparison tells it from an empty
// file.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every file below the folder, outside the staging folder, with its content.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    // Hidden files count too, or a leftover dotfile would go unnoticed. Folders are not listed, so
    // two snapshots can be equal although one tree has extra empty folders.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (!relative.startsWith(QStringLiteral("mise-a-jour/")))
            files.insert(relative, readFile(path));
    }
    return files;
}

class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once and the test body does not run, so no test sees a
        // layout that was not filled in.
        if (QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty())
            GTEST_SKIP() << "bsdtar (libarchive-tools) is not installed";
        program = root.filePath(QStringLiteral("programme"));
        QDir().mkpath(program);
        layout =
            UpdateLayout{program, program + QStringLiteral("/velmora"), QStringLiteral("velmora"), systemTarTool()};
        writeFile(program + QStringLiteral("/velmora"), "old runner");
        writeFile(program + QStringLiteral("/data/libapp.so"), "old app");
        writeFile(program + QStringLiteral("/garde.txt"), "kept");
    }

    // A zip archive holding the given files (relative path → content).
    QString archive(const QMap<QString, QByteArray>& files) {
        // Each archive gets a content folder of its own, so files packed earlier in the same test
        // cannot slip into a later zip.
        const QString content = root.filePath(QStringLiteral("contenu-%1").arg(++_archives));
        for (auto it = files.begin(); it != files.end(); ++it)
            writeFile(content + QLatin1Char('/') + it.key(), it.value());
        const QString zip = root.filePath(QStringLiteral("archive-%1.zip").arg(_archives));
        std::string output;
        // With -a the format follows from the .zip suffix, and -C with "." stores paths relative
        // to the content folder. The check is an EXPECT because an ASSERT cannot be used in a
        // function that returns a value.
        EXPECT_EQ(
            runCommand({"bsdtar", "-a", "-cf", zip.toStdString(), "-C", content.toStdString(), "."}, 30s, &output), 0)
            << output;
        return zip;
    }

    // Runs the installation to its end and gives back the error text, empty on success. Only
    // VelmoraError becomes text; another exception would escape and fail the test.
    QString install(const QString& zip) {
        try {
            runTask(installUpdate(zip, layout), 60s);
            return {};
        } catch (const VelmoraError& e) {
            return e.message();
        }
    }

    QTemporaryDir root;
    QString program;
    UpdateLayout layout;

private:
    int _archives = 0;
};

} // namespace

TEST_F(UpdateInstall, NewFilesInPlaceOldOnesAsideWithOneStamp) {
    const QString zip = archive({{QStringLiteral("velmora"), "new runner"},
                                 {QStringLiteral("data/libapp.so"), "new app"},
                                 {QStringLiteral("data/plugins/neuf/x.so"), "plugin"}});
    ASSERT_EQ(install(zip), QString());

    const QMap<QString, QByteArray> files = snapshot(program);
    EXPECT_EQ(files.value(QStringLiteral("velmora")), "new runner");
    EXPECT_EQ(files.value(QStringLiteral("data/libapp.so")), "new app");
    EXPECT_EQ(files.value(QStringLiteral("data/plugins/neuf/x.so")), "plugin");
    EXPECT_EQ(files.value(QStringLiteral("garde.txt")), "kept");
    QStringList stamps;
    for (auto it = files.begin(); it != files.end(); ++it) {
        // For example "data/libapp.so.ancien-123" splits into "data/libapp.so" and "123". The
        // first part tells which old content the displaced file must hold.
        const auto match = QRegularExpression(QStringLiteral("^(.*)\\.ancien-(\\d+)$")).match(it.key());
        if (match.hasMatch()) {
            stamps << match.captured(2);
            EXPECT_EQ(it.value(), match.captured(1) == QStringLiteral("velmora") ? "old runner" : "old app");
        }
    }
    // Two of the three archived files replace an existing one; the plugin is new and displaces
    // nothing.
    ASSERT_EQ(stamps.size(), 2);
    EXPECT_EQ(stamps[0], stamps[1]);
    // Three installed files, the kept one and two displaced ones; a sixth is the last allowed, so
    // a stray file fails here.
    EXPECT_EQ(files.size(), 6);
    // The staging folder stays, holding only folders.
    QDirIterator left(stagingFolder(layout), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(left.hasNext());
    EXPECT_TRUE(QFileInfo(stagingFolder(layout)).isDir());
}

TEST_F(UpdateInstall, UnreadableArchivesChangeNothing) {
    const QMap<QString, QByteArray> before = snapshot(program);
    // A valid zip whose runner sits one folder down instead of at the top: it must be refused with
    // the same message as bytes that are no zip and a path that does not exist.
    const QString nested = archive({{QStringLiteral("sous-dossier/velmora"), "new runner"}});
    const QString notAnArchive = root.filePath(QStringLiteral("faux.zip"));
    writeFile(notAnArchive, "ceci n’est pas une archive");
    for (const QString& zip : {nested, notAnArchive, root.filePath(QStringLiteral("absente.zip"))}) {
        SCOPED_TRACE(zip.toStdString());
        EXPECT_TRUE(install(zip).startsWith(QStringLiteral("Archive illisible : ")));
        EXPECT_EQ(snapshot(program), before);
    }
    layout.tarTool = root.filePath(QStringLiteral("pas-de-tar"));
    EXPECT_TRUE(install(nested).startsWith(QStringLiteral("Archive illisible : ")));
    EXPECT_EQ(snapshot(program), before);
}

TEST_F(UpdateInstall, AFailedMoveUndoesEverythingButLeavesNewFolders) {
    // "zz" is a file in the program folder, so zz/x cannot be placed; it
    // comes last, after a replacement and a file in a new folder.
    writeFile(program + QStringLiteral("/zz"), "a file");
    // Taken after "zz" is written, so the blocking file itself must also survive the undo.
    const QMap<QString, QByteArray> before = snapshot(program);
    const QString zip = archive({{QStringLiteral("velmora"), "new runner"},
                                 {QStringLiteral("neuf/sous/f"), "new file"},
                                 {QStringLiteral("zz/x"), "blocked"}});
    EXPECT_FALSE(install(zip).isEmpty());
    EXPECT_EQ(snapshot(program), before);
    // The snapshot sees files only, so the folders that stay behind after the undo need this check
    // of their own.
    EXPECT_TRUE(QFileInfo(program + QStringLiteral("/neuf/sous")).isDir());
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/neuf/sous/f")));
}

TEST_F(UpdateInstall, InstallingTwiceKeepsEachRunsStamp) {
    ASSERT_EQ(install(archive({{QStringLiteral("velmora"), "runner 2"}})), QString());
    // The second run needs a stamp different from the first, otherwise both displaced runners
    // would claim the same name.
    spinFor(5ms);
    // Planted in the staging folder between the runs; the second installation must clear it away.
    writeFile(stagingFolder(layout) + QStringLiteral("/reste"), "left by the first run");
    ASSERT_EQ(install(archive({{QStringLiteral("velmora"), "runner 3"}})), QString());
    QMap<QString, QByteArray> displaced;
    const QMap<QString, QByteArray> files = snapshot(program);
    for (auto it = files.begin(); it != files.end(); ++it)
        if (it.key().startsWith(QStringLiteral("velmora.ancien-")))
            displaced.insert(it.key(), it.value());
    ASSERT_EQ(displaced.size(), 2);
    // QMap gives values in key order, so this also requires the first run's stamp to sort before
    // the second's as text.
    EXPECT_EQ(displaced.values(), (QList<QByteArray>{"old runner", "runner 2"}));
    EXPECT_EQ(files.value(QStringLiteral("velmora")), "runner 3");
    EXPECT_FALSE(QFileInfo::exists(stagingFolder(layout) + QStringLiteral("/reste")));
}

TEST_F(UpdateInstall, RemoveOldFilesDeletesOnlyStampedLeftoversAndTheStagingFolder) {
    writeFile(program + QStringLiteral("/data/app.so.ancien-1767139200123"), "old");
    // A leftover several folders down, with a one-digit stamp: neither the depth nor the number of
    // digits may matter.
    writeFile(program + QStringLiteral("/a/b/c.dll.ancien-5"), "old");
    // The next two must stay: one has no digits after the marker, the other has digits but the
    // name goes on after them.
    writeFile(program + QStringLiteral("/notes.ancien-x"), "stays");
    writeFile(program + QStringLiteral("/notes.ancien-12.txt"), "stays");
    writeFile(stagingFolder(layout) + QStringLiteral("/data/x"), "staged");
    runTask(removeOldFiles(layout));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/data/app.so.ancien-1767139200123")));
    EXPECT_FALSE(QFileInfo::exists(program + QStringLiteral("/a/b/c.dll.ancien-5")));
    EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("/notes.ancien-x")));
    EXPECT_TRUE(QFileInfo::exists(program + QStringLiteral("/notes.ancien-12.txt")));
    // Here the staging folder itself goes, while an installation leaves it in place.
    EXPECT_FALSE(QFileInfo::exists(stagingFolder(layout)));
    EXPECT_EQ(readFile(program + QStringLiteral("/data/libapp.so")), "old app");
}

TEST_F(UpdateInstall, RestartStartsTheProgramWithTheMarkerAndThisPid) {
    const QString seen = root.filePath(QStringLiteral("arguments"));
    // The program becomes a shell script that writes its arguments one per line. It writes to a
    // .tmp file and renames it, so once the awaited file exists its content is complete.
    writeFile(layout.program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + seen.toUtf8() + ".tmp' && mv '" + seen.toUtf8() +
                                  ".tmp' '" + seen.toUtf8() + "'\n");
    // Without the execute bit the script could not be started.
    QFile(layout.program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    runTask(restart(layout));
    // The started program runs on its own, so the end of the restart task does not mean that the
    // script has written its file yet.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(seen); }));
    // The whole content is compared, so the order counts and an extra argument would fail as well.
    EXPECT_EQ(readFile(seen), "--apres-mise-a-jour\n" + QByteArray::number(QCoreApplication::applicationPid()) + "\n");
}

// Whether dpkg owns the program, from the package's file list: the program's
// own path or the one its links resolve to, a whole line, nothing else.
TEST(InstalledBySystem, OnlyAProgramNamedInThePackagesFileList) {
    QTemporaryDir root;
    const QString real = root.filePath(QStringLiteral("usr/lib/velmora/velmora"));
    const QString link = root.filePath(QStringLiteral("usr/bin/velmora"));
    writeFile(real, "runner");
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_TRUE(QFile::link(real, link));
    const QString list = root.filePath(QStringLiteral("velmora.list"));
    const QString folder = QFileInfo(real).absolutePath();
    struct Case {
        const char* what;
        QString program;
        QByteArray lines; // the file list; null: no list at all
        bool expected;
    };
    // In the "longer path" case the listed line starts with the real path, so a search for a
    // substring or prefix would wrongly match. The folder case covers the reverse, a line that is
    // only the beginning of the path.
    const Case cases[] = {
        {"listed", real, "/.\n" + folder.toUtf8() + "\n" + real.toUtf8() + "\n", true},
        {"started through a link, the file listed", link, real.toUtf8() + "\n", true},
        {"the link listed", link, link.toUtf8() + "\n", true},
        {"only its folder listed", real, folder.toUtf8() + "\n", false},
        {"a longer path listed", real, real.toUtf8() + "-demo\n", false},
        {"another package's files", real, "/usr/bin/other\n", false},
        {"an empty list", real, "", false},
        {"no list", real, QByteArray(), false},
        {"no program", QString(), real.toUtf8() + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's list, or the "no list" case would read that one.
        QFile::remove(list);
        // An empty literal is not null in QByteArray: "an empty list" writes a file of zero bytes,
        // while "no list" writes none.
        if (!c.lines.isNull())
            writeFile(list, c.lines);
        const UpdateLayout layout{QFileInfo(c.program).absolutePath(), c.program, QStringLiteral("velmora"),
                                  systemTarTool()};
        EXPECT_EQ(installedBySystem(layout, list), c.expected);
    }
}
