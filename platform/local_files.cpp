#include "platform/local_files.h"

#include "base/async.h"
#include "base/errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <memory>

#ifdef Q_OS_WIN
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#endif

namespace velmora {

namespace {

constexpr int maxSuffix = 1000;
constexpr qint64 copyBlock = 1 << 20;
// Hand the event loop back every few MiB so a large copy never freezes the UI.
constexpr qint64 yieldEvery = 8 * copyBlock;

} // namespace

QString downloadsPlaceName() { return QStringLiteral("Téléchargements"); }

QList<OutgoingFile> outgoingFiles(const QStringList& paths) {
    QList<OutgoingFile> files;
    for (const QString& path : paths) {
        QFileInfo info(path);
        OutgoingFile file;
        file.name = info.fileName();
        file.size = info.size();
        file.open = [path]() -> std::unique_ptr<QIODevice> {
            auto f = std::make_unique<QFile>(path);
            if (!f->open(QIODevice::ReadOnly))
                return nullptr;
            return f;
        };
        files.append(std::move(file));
    }
    return files;
}

QCoro::Task<QList<OutgoingFile>> pickFiles(QWidget* parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw StateError(QStringLiteral("sélecteur de fichiers indisponible sans QApplication"));
    // Not the static helper: it runs a nested event loop, and this must stay a plain wait.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setObjectName(QStringLiteral("velmoraFilePicker"));
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return {};
    QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    dialog->deleteLater();
    co_return outgoingFiles(chosen);
}

QString downloadsFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        return {};
    QDir().mkpath(folder);
    return folder;
}

QString reserveFile(const QString& folder, const QString& wantedName) {
    // The name comes from the other device: it must name a file in this folder, nothing else.
    if (wantedName.isEmpty() || wantedName == QLatin1String(".") || wantedName == QLatin1String("..") ||
        wantedName.contains(QLatin1Char('/')) || wantedName.contains(QLatin1Char('\\')) ||
        wantedName.contains(QChar(0)))
        throw FileSystemError(QStringLiteral("Nom de fichier refusé"), folder);
    QString base = wantedName;
    QString extension;
    const qsizetype dot = wantedName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        base = wantedName.left(dot);
        extension = wantedName.mid(dot);
    }
    for (int n = 0;; ++n) {
        const QString suffix = n == 0 ? QString() : QStringLiteral(" (%1)").arg(n);
        const QString candidate = folder + QLatin1Char('/') + base + suffix + extension;
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.close();
            return candidate;
        }
        const QString error = file.errorString();
        if (n >= maxSuffix || !QFileInfo::exists(candidate))
            throw FileSystemError(error, candidate);
    }
}

void writeZoneMark(const QString& path, const QString& wantedName) {
#ifdef Q_OS_WIN
    Q_UNUSED(wantedName);
    static const char mark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    const std::wstring stream = QDir::toNativeSeparators(path).toStdWString() + L":Zone.Identifier";
    HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return; // a volume without alternate streams
    DWORD written = 0;
    WriteFile(h, mark, static_cast<DWORD>(sizeof(mark) - 1), &written, nullptr);
    CloseHandle(h);
#else
    // No URL is known for a file from a peer: the origin names the transfer and the file.
    const QByteArray origin = "velmora:transfert/" + QUrl::toPercentEncoding(wantedName);
    const QByteArray referrer = "velmora:transfert";
    const QByteArray file = QFile::encodeName(path);
    // Where the file system takes no user attributes (ENOTSUP) the mark is simply absent.
    if (setxattr(file.constData(), "user.xdg.origin.url", origin.constData(), origin.size(), 0) == 0)
        setxattr(file.constData(), "user.xdg.referrer.url", referrer.constData(), referrer.size(), 0);
#endif
}

namespace {

// Puts the finished file in place of the reserved empty one, with the mode a
// fresh file there would get. False when it cannot (another file system…):
// nothing has changed then.
bool moveOnto(const QString& from, const QString& reserved) {
#ifdef Q_OS_WIN
    Q_UNUSED(from);
    Q_UNUSED(reserved);
    return false; // a moved file keeps the temporary folder's permissions there
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(reserved);
    struct stat fresh {};
    if (::stat(target.constData(), &fresh) != 0 || ::rename(source.constData(), target.constData()) != 0)
        return false;
    // Until now the file was readable by its owner only; a failure here leaves it so.
    ::chmod(target.constData(), fresh.st_mode & 07777);
    return true;
#endif
}

} // namespace

QCoro::Task<QString> saveInto(QString folder, QString receivedFile, QString wantedName, ReceivedFile received) {
    if (folder.isEmpty())
        throw FileSystemError(downloadsPlaceName(), QString());
    const QString target = reserveFile(folder, wantedName);
    if (received == ReceivedFile::consume && moveOnto(receivedFile, target)) {
        writeZoneMark(target, wantedName);
        co_return downloadsPlaceName();
    }
    std::optional<FileSystemError> failure;
    {
        QFile in(receivedFile);
        // Written beside the reserved name and put in its place whole, so a
        // copy cut short (even by a crash) never stands under the final name.
        QSaveFile out(target);
        if (!in.open(QIODevice::ReadOnly)) {
            failure.emplace(in.errorString(), receivedFile);
        } else if (!out.open(QIODevice::WriteOnly)) {
            failure.emplace(out.errorString(), target);
        } else {
            QByteArray block;
            qint64 sinceYield = 0;
            while (!failure) {
                block = in.read(copyBlock);
                if (block.isEmpty()) {
                    if (in.error() != QFileDevice::NoError)
                        failure.emplace(in.errorString(), receivedFile);
                    break;
                }
                if (out.write(block) != block.size()) {
                    failure.emplace(out.errorString(), target);
                    break;
                }
                sinceYield += block.size();
                if (sinceYield >= yieldEvery) {
                    sinceYield = 0;
                    co_await delay(std::chrono::milliseconds(0));
                }
            }
            if (!failure && !out.commit())
                failure.emplace(out.errorString(), target);
        }
    }
    if (failure) {
        // A failed copy leaves no empty or partial file behind.
        QFile::remove(target);
        throw *failure;
    }
    writeZoneMark(target, wantedName);
    co_return downloadsPlaceName();
}

QCoro::Task<QString> saveToDownloads(QString receivedFile, QString wantedName) {
    co_return co_await saveInto(downloadsFolder(), std::move(receivedFile), std::move(wantedName),
                                ReceivedFile::consume);
}

} // namespace velmora
