#include "platform/update_install.h"

#include "base/errors.h"
#include "base/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <qcoro/qcoroprocess.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace velmora {

namespace {
// Extraction of a large archive on a slow disk still ends well before this.
constexpr std::chrono::minutes extractionLimit{10};
constexpr std::chrono::seconds startLimit{5};
} // namespace

QString systemTarTool() {
#ifdef Q_OS_WIN
    return qEnvironmentVariable("SystemRoot") + QStringLiteral("\\System32\\tar.exe");
#else
    const QString found = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    return found.isEmpty() ? QStringLiteral("bsdtar") : found;
#endif
}

UpdateLayout runningLayout() {
#ifdef Q_OS_WIN
    const QString top = QStringLiteral("velmora.exe");
#else
    const QString top = QStringLiteral("velmora");
#endif
    return UpdateLayout{QCoreApplication::applicationDirPath(), QCoreApplication::applicationFilePath(), top,
                        systemTarTool()};
}

QString stagingFolder(const UpdateLayout& layout) {
    return layout.programFolder + QStringLiteral("/mise-a-jour");
}

bool installedBySystem(const UpdateLayout& layout, const QString& packageList) {
    QFile list(packageList);
    if (layout.program.isEmpty() || packageList.isEmpty() || !list.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString resolved = QFileInfo(layout.program).canonicalFilePath();
    while (!list.atEnd()) {
        const QString path = QString::fromUtf8(list.readLine()).trimmed();
        if (!path.isEmpty() && (path == layout.program || path == resolved))
            return true;
    }
    return false;
}

QCoro::Task<> installUpdate(QString archive, UpdateLayout layout) {
    const QString staging = stagingFolder(layout);
    if (QFileInfo::exists(staging) && !QDir(staging).removeRecursively())
        throw FileSystemError(QStringLiteral("Dossier de mise à jour impossible à vider"), staging);
    if (!QDir().mkpath(staging))
        throw FileSystemError(QStringLiteral("Dossier de mise à jour impossible à créer"), staging);

    QProcess tar;
    tar.setProcessChannelMode(QProcess::SeparateChannels);
    tar.setStandardInputFile(QProcess::nullDevice());
    const QStringList arguments{QStringLiteral("-xf"), archive, QStringLiteral("-C"), staging};
    if (QStandardPaths::findExecutable(layout.tarTool).isEmpty() && !QFileInfo(layout.tarTool).isExecutable())
        throw FileSystemError(QStringLiteral("Archive illisible : outil d’extraction introuvable"), layout.tarTool);
    const bool started = co_await qCoro(tar).start(layout.tarTool, arguments, QIODevice::ReadOnly, startLimit);
    if (!started)
        throw FileSystemError(QStringLiteral("Archive illisible : ") + tar.errorString(), archive);
    const bool ended = co_await qCoro(tar).waitForFinished(extractionLimit);
    if (!ended && tar.state() != QProcess::NotRunning) {
        tar.kill();
        tar.waitForFinished(1000);
    }
    const QString errors = QString::fromLocal8Bit(tar.readAllStandardError()).trimmed();
    if (!ended || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0 ||
        !QFileInfo(staging + QLatin1Char('/') + layout.topFile).isFile())
        throw FileSystemError(QStringLiteral("Archive illisible : ") + errors, archive);

    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    QStringList staged;
    QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        staged << it.next();
    std::sort(staged.begin(), staged.end());

    std::vector<std::function<void()>> undo;
    try {
        for (const QString& file : staged) {
            const QString relative = file.mid(staging.size() + 1);
            const QString target = layout.programFolder + QLatin1Char('/') + relative;
            const QFileInfo targetInfo(target);
            if (targetInfo.exists() || targetInfo.isSymLink()) {
                const QString displaced = target + QStringLiteral(".ancien-") + stamp;
                if (!QFile::rename(target, displaced))
                    throw FileSystemError(QStringLiteral("Fichier impossible à écarter"), target);
                undo.push_back([displaced, target] { QFile::rename(displaced, target); });
            } else if (!QDir().mkpath(targetInfo.absolutePath())) {
                throw FileSystemError(QStringLiteral("Dossier impossible à créer"), targetInfo.absolutePath());
            }
            if (!QFile::rename(file, target))
                throw FileSystemError(QStringLiteral("Fichier impossible à mettre en place"), target);
            undo.push_back([target] { QFile::remove(target); });
        }
    } catch (...) {
        for (auto step = undo.rbegin(); step != undo.rend(); ++step)
            (*step)();
        throw;
    }
}

QCoro::Task<> restart(UpdateLayout layout) {
    const QStringList arguments{QStringLiteral("--apres-mise-a-jour"),
                                QString::number(QCoreApplication::applicationPid())};
    if (!QProcess::startDetached(layout.program, arguments, layout.programFolder))
        throw VelmoraError(QStringLiteral("Redémarrage impossible : ") + layout.program);
    co_return;
}

QCoro::Task<> removeOldFiles(UpdateLayout layout) {
    const QString staging = stagingFolder(layout);
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively();
    static const QRegularExpression displaced(QRegularExpression::escape(QStringLiteral(".ancien-")) +
                                              QStringLiteral("\\d+$"));
    QDirIterator it(layout.programFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A file still locked stays for a later start.
        if (displaced.match(path).hasMatch())
            QFile::remove(path);
    }
    co_return;
}

} // namespace velmora
