// Local files on the real file system: free names, saving into a folder, the
// origin mark, and the toolkit's file picker (Qt's own dialog offscreen).

#include "platform/local_files.h"

#include "base/errors.h"
#include "tests/support/processes.h"
#include "tests/support/task.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <sys/xattr.h>

using namespace velmora;
using namespace velmora::test;

namespace {

QString writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
    return path;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

QString nameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

TEST(ReserveFile, SecondNameOfEachShape) {
    QTemporaryDir dir;
    struct Case {
        const char* wanted;
        const char* second;
    };
    const Case cases[] = {
        {"rapport.pdf", "rapport (1).pdf"}, {"archive.tar.gz", "archive.tar (1).gz"}, {".profile", ".profile (1)"},
        {"LISEZMOI", "LISEZMOI (1)"},       {"été «x».txt", "été «x» (1).txt"},
    };
    for (const Case& c : cases) {
        const QString wanted = QString::fromUtf8(c.wanted);
        EXPECT_EQ(nameOf(reserveFile(dir.path(), wanted)), wanted);
        EXPECT_EQ(nameOf(reserveFile(dir.path(), wanted)), QString::fromUtf8(c.second));
        EXPECT_EQ(nameOf(reserveFile(dir.path(), wanted)), QString::fromUtf8(c.second).replace("(1)", "(2)"));
    }
    // Reserved files are created empty, never overwritten.
    writeFile(dir.path() + "/garde.txt", "contenu");
    reserveFile(dir.path(), "garde.txt");
    EXPECT_EQ(readFile(dir.path() + "/garde.txt"), "contenu");
    EXPECT_EQ(QFileInfo(dir.path() + "/garde (1).txt").size(), 0);
}

TEST(ReserveFile, EveryNameTakenFailsWithTheCreationError) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/plein.txt", "");
    for (int n = 1; n <= 1000; ++n)
        writeFile(dir.path() + QStringLiteral("/plein (%1).txt").arg(n), "");
    try {
        reserveFile(dir.path(), "plein.txt");
        FAIL() << "expected a file-system error";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(nameOf(e.path()), QStringLiteral("plein (1000).txt"));
    }
    // With (1000) free the last name is used.
    QFile::remove(dir.path() + "/plein (1000).txt");
    EXPECT_EQ(nameOf(reserveFile(dir.path(), "plein.txt")), QStringLiteral("plein (1000).txt"));
}

TEST(ReserveFile, OtherErrorsAndNamesOutsideTheFolderFailAtOnce) {
    QTemporaryDir dir;
    try {
        reserveFile(dir.path() + "/absent", "a.txt");
        FAIL() << "expected a file-system error";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(nameOf(e.path()), QStringLiteral("a.txt")) << "the first failing creation, not the 1000th";
    }
    for (const char* bad : {"", ".", "..", "../evil", "a/b", "/etc/passwd", "a\\b"})
        EXPECT_THROW(reserveFile(dir.path(), QString::fromUtf8(bad)), FileSystemError) << bad;
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dir.path()).dir().filePath("evil")));
}

TEST(SaveToDownloads, CopiesUnderAFreeNameAndMarksTheOrigin) {
    QTemporaryDir dir;
    const QString downloads = dir.path() + "/Téléchargements";
    QDir().mkpath(downloads);
    const QByteArray content = QByteArray(3 * 1024 * 1024 + 5, 'v');
    const QString received = writeFile(dir.path() + "/reception-1-1.part", content);

    EXPECT_EQ(runTask(saveInto(downloads, received, "rapport.pdf")), QStringLiteral("Téléchargements"));
    EXPECT_EQ(runTask(saveInto(downloads, received, "rapport.pdf")), QStringLiteral("Téléchargements"));
    EXPECT_EQ(readFile(downloads + "/rapport.pdf"), content);
    EXPECT_EQ(readFile(downloads + "/rapport (1).pdf"), content);
    EXPECT_TRUE(QFileInfo::exists(received)) << "the received file stays with its owner";

    char value[256] = {};
    const QByteArray target = QFile::encodeName(downloads + "/rapport.pdf");
    ssize_t n = getxattr(target.constData(), "user.xdg.origin.url", value, sizeof value - 1);
    if (n < 0 && errno == ENOTSUP)
        GTEST_SKIP() << "this file system takes no user attributes (the save still succeeded)";
    ASSERT_GT(n, 0);
    EXPECT_EQ(QByteArray(value, n), QByteArray("velmora:transfert/rapport.pdf"));
}

// A finished temporary file is moved when it can be (same file system), with
// the permissions a fresh file in Downloads gets, and copied when it cannot.
TEST(SaveToDownloads, ConsumedFileIsMovedOnTheSameFileSystemElseCopied) {
    QTemporaryDir dir, shm(QStringLiteral("/dev/shm/velmora-test-XXXXXX"));
    const QString downloads = dir.path() + "/Téléchargements";
    QDir().mkpath(downloads);
    writeFile(downloads + "/photo.jpg", "already here");
    const QString fresh = writeFile(downloads + "/fresh", "");
    const QByteArray content(1024 * 1024 + 3, 'm');

    struct Case {
        QString folder;
        bool sameFileSystem;
    };
    std::vector<Case> cases{{dir.path(), true}};
    struct stat a {
    }, b{};
    if (shm.isValid() && ::stat(QFile::encodeName(shm.path()).constData(), &a) == 0 &&
        ::stat(QFile::encodeName(dir.path()).constData(), &b) == 0 && a.st_dev != b.st_dev)
        cases.push_back({shm.path(), false});
    for (const Case& c : cases) {
        const QString received = c.folder + "/reception-9-1.part";
        writeFile(received, content);
        QFile::setPermissions(received, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(runTask(saveInto(downloads, received, "photo.jpg", ReceivedFile::consume)),
                  QStringLiteral("Téléchargements"));
        const QString saved = downloads + "/photo (1).jpg";
        EXPECT_EQ(readFile(saved), content) << qPrintable(c.folder);
        EXPECT_EQ(readFile(downloads + "/photo.jpg"), "already here");
        EXPECT_EQ(QFileInfo::exists(received), !c.sameFileSystem) << qPrintable(c.folder);
        EXPECT_EQ(QFileInfo(saved).permissions(), QFileInfo(fresh).permissions()) << qPrintable(c.folder);
        EXPECT_EQ(QDir(downloads).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                  QStringList({"fresh", "photo (1).jpg", "photo.jpg"}))
            << "nothing half-written is left beside it";
        QFile::remove(saved);
        QFile::remove(received);
    }
}

// Copies (args: folder, received file) until killed, announcing each start.
VELMORA_TEST_CHILD(saver) {
    const QString folder = QString::fromStdString(args.at(0));
    const QString received = QString::fromStdString(args.at(1));
    for (int n = 0;; ++n) {
        QFile(folder + "/../started").open(QIODevice::WriteOnly);
        runTask(saveInto(folder, received, "gros.bin"));
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            QFile::remove(folder + "/" + name);
    }
}

// A copy killed at any moment never leaves a partial file under its name:
// the reserved name is empty or whole.
TEST(SaveToDownloads, ACopyKilledAtAnyMomentLeavesNoPartialFileUnderItsName) {
    QTemporaryDir dir;
    const QString downloads = dir.path() + "/Téléchargements";
    QDir().mkpath(downloads);
    const QByteArray content(24 * 1024 * 1024, 'k');
    const QString received = writeFile(dir.path() + "/reception.part", content);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(dir.path() + "/started");
        test::Process saver = startChild("saver", {downloads.toStdString(), received.toStdString()});
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(dir.path() + "/started"); }, std::chrono::seconds(20)));
        QThread::usleep(QRandomGenerator::global()->bounded(0, 150000));
        saver.signal(SIGKILL);
        saver.wait();
        for (const QString& name : QDir(downloads).entryList(QDir::Files | QDir::Hidden)) {
            const qint64 size = QFileInfo(downloads + "/" + name).size();
            if (name == "gros.bin")
                EXPECT_TRUE(size == 0 || size == content.size()) << size;
            else // the unfinished copy, under a temporary name of its own
                EXPECT_TRUE(name.startsWith("gros.bin.")) << qPrintable(name);
            QFile::remove(downloads + "/" + name);
        }
    }
}

TEST(SaveToDownloads, FailedCopyLeavesNothingAndNoFolderIsTheDownloadsError) {
    QTemporaryDir dir;
    EXPECT_THROW(runTask(saveInto(dir.path(), dir.path() + "/absent.part", "x.bin")), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/x.bin"));
    try {
        runTask(saveInto(QString(), dir.path() + "/absent.part", "x.bin"));
        FAIL() << "expected a file-system error";
    } catch (const FileSystemError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Téléchargements ()"));
        EXPECT_TRUE(e.path().isEmpty());
    }
}

TEST(SaveToDownloads, UsesTheUsersDownloadsFolder) {
    QTemporaryDir dir;
    const QString downloads = dir.path() + "/Mes téléchargements";
    QDir().mkpath(dir.path() + "/config");
    writeFile(dir.path() + "/config/user-dirs.dirs", ("XDG_DOWNLOAD_DIR=\"" + downloads + "\"\n").toUtf8());
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + "/config"));
    const QString received = writeFile(dir.path() + "/r.part", "abc");
    QString place = runTask(saveToDownloads(received, "note.txt"));
    if (oldConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", oldConfig);
    EXPECT_EQ(place, QStringLiteral("Téléchargements"));
    EXPECT_EQ(readFile(downloads + "/note.txt"), "abc");
}

TEST(PickFiles, ThreeFilesInPickingOrderWithSizesReadAtPickingTime) {
    QTemporaryDir dir;
    writeFile(dir.path() + "/b.txt", "bb");
    writeFile(dir.path() + "/a.txt", "a");
    writeFile(dir.path() + "/c.bin", "cccc");
    // The task runs up to its first wait at once: the dialog is open when it returns.
    QCoro::Task<QList<OutgoingFile>> picking = pickFiles();
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // A person picks from the listed folder: wait until the model has listed
    // it and sorted what it inserted last (a sort after the picking reorders
    // the selection; typed names before the listing come out sorted).
    bool loaded = false, sortedSinceInsert = false;
    QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                     [&](const QString& path) { loaded = loaded || path == dir.path(); });
    QObject::connect(model, &QFileSystemModel::rowsInserted, dialog, [&] { sortedSinceInsert = false; });
    QObject::connect(model, &QFileSystemModel::layoutChanged, dialog, [&] { sortedSinceInsert = true; });
    dialog->setDirectory(dir.path());
    ASSERT_TRUE(waitUntil([&] { return loaded && sortedSinceInsert; }));
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText("\"b.txt\" \"a.txt\" \"c.bin\"");
    QMetaObject::invokeMethod(dialog, "accept");
    QList<OutgoingFile> files = runTask(std::move(picking), 5s);
    ASSERT_EQ(files.size(), 3);
    // The order of picking.
    EXPECT_EQ(files[0].name, "b.txt");
    EXPECT_EQ(files[1].name, "a.txt");
    EXPECT_EQ(files[2].name, "c.bin");
    EXPECT_EQ(files[0].size, 2);
    EXPECT_EQ(files[1].size, 1);
    EXPECT_EQ(files[2].size, 4);
    writeFile(dir.path() + "/c.bin", "longer now");
    EXPECT_EQ(files[2].size, 4);
    // Each open reads from the start.
    for (int i = 0; i < 2; ++i) {
        auto stream = files[0].open();
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->readAll(), "bb");
    }
    QFile::remove(dir.path() + "/a.txt");
    EXPECT_EQ(files[1].open(), nullptr);
}

TEST(PickFiles, CancelGivesNoFiles) {
    QCoro::Task<QList<OutgoingFile>> picking = pickFiles();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
    EXPECT_TRUE(runTask(std::move(picking), 5s).isEmpty());
}
