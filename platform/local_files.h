#pragma once

// The facade's two file operations, shared by both editions: picking files
// to send, and placing a received file in Downloads under a free name,
// marked as coming from elsewhere.

#include "platform/host_types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class QWidget;

namespace velmora {

// The display name of the folder received files go to.
QString downloadsPlaceName();

// The toolkit's native open dialog, several files at once; empty when cancelled.
// Needs a QApplication; StateError otherwise.
QCoro::Task<QList<OutgoingFile>> pickFiles(QWidget* parent = nullptr);

// Entries for chosen paths, in order; sizes are read now, one after the other.
QList<OutgoingFile> outgoingFiles(const QStringList& paths);

// The user's Downloads folder (created when missing), or empty when there is none.
QString downloadsFolder();

// What may become of the received file once it is saved.
enum class ReceivedFile {
    keep,    // copied; it stays where it was
    consume, // a finished temporary file: moved when on the same file system
             // (no second copy of a large file), else copied; either way the
             // caller deletes whatever is left
};

// Places the received file in Downloads under a free name and marks it;
// answers "Téléchargements". FileSystemError "Téléchargements" without a
// Downloads folder. The received file is a finished temporary file (consume).
QCoro::Task<QString> saveToDownloads(QString receivedFile, QString wantedName);
// The same into a given folder (empty: no Downloads folder).
QCoro::Task<QString> saveInto(QString folder, QString receivedFile, QString wantedName,
                              ReceivedFile received = ReceivedFile::keep);

// Creates a new empty file for the wanted name in the folder, exclusively:
// "name.ext", then "name (1).ext" … "name (1000).ext". Answers its path.
// FileSystemError with the first creation error that is not a collision,
// or with the last one when every name is taken.
QString reserveFile(const QString& folder, const QString& wantedName);

} // namespace velmora
