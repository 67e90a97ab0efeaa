#pragma once

// Putting a verified update archive in place beside the running program.
// Files in use cannot be overwritten on Windows but can be renamed, so every
// file to replace is moved aside as "<name>.ancien-<stamp>" first; the next
// start deletes those leftovers.

#include <QString>
#include <qcoro/qcorotask.h>

namespace velmora {

// Where an installation works; `runningLayout` for the real program, a
// temporary folder in tests.
struct UpdateLayout {
    QString programFolder; // the folder of the running executable
    QString program;       // the executable started again after the update
    QString topFile;       // what the archive must hold at its top: "velmora.exe" or "velmora"
    QString tarTool;       // a tar that reads zip archives
};

// Windows: %SystemRoot%\System32\tar.exe; elsewhere bsdtar from the PATH.
QString systemTarTool();
UpdateLayout runningLayout();

QString stagingFolder(const UpdateLayout& layout); // program folder + "/mise-a-jour"

// True when the package manager owns the program: dpkg's file list of the
// package velmora names it (as given or with its links resolved). Such a copy
// leaves its updates to the system's software tool; a copy elsewhere installs
// them itself.
bool installedBySystem(const UpdateLayout& layout,
                       const QString& packageList = QStringLiteral("/var/lib/dpkg/info/velmora.list"));

// Extracts into the staging folder and moves every file into place. On a
// failure every completed step is undone, last first, and the error raised:
// FileSystemError "Archive illisible : …" when the archive does not extract
// or lacks the top file.
QCoro::Task<> installUpdate(QString archive, UpdateLayout layout);

// Starts the program again, detached, with --apres-mise-a-jour and this
// process's id.
QCoro::Task<> restart(UpdateLayout layout);

// Deletes the staging folder and every file below the program folder whose
// path ends in ".ancien-" and digits; file-system failures are left for a
// later start.
QCoro::Task<> removeOldFiles(UpdateLayout layout);

} // namespace velmora
