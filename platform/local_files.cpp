#include "platform/local_files.h"

#include "base/async.h"
#include "base/errors.h"
#include "platform/downloaded_file.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <memory>

namespace velmora {

namespace {

constexpr int maxSuffix = 1000;
constexpr qint64 copyBlock = 1 << 20;
// Hand the event loop back every few MiB so a large copy never freezes the UI.
constexpr qint64 yieldEvery = 8 * copyBlock;

} // namespace

QString downloadsPlaceName() {
    return QStringLiteral("Téléchargements");
}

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

QCoro::Task<QString> saveInto(QString folder, QString receivedFile, QString wantedName, ReceivedFile received) {
    if (folder.isEmpty())
        throw FileSystemError(downloadsPlaceName(), QString());
    const QString target = reserveFile(folder, wantedName);
    if (received == ReceivedFile::consume && moveOntoReserved(receivedFile, target)) {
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
