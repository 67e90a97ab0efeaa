#pragma once

// What each edition's file system does to a received file: the mark that says
// it came from elsewhere, and the move that puts it in place. Defined in
// platform/linux/ and platform/windows/.

#include <QString>

namespace velmora {

// Marks a saved file as downloaded from elsewhere (Windows: the
// Zone.Identifier stream; Linux: the freedesktop origin attributes). A file
// system without support for the mark is ignored.
void writeZoneMark(const QString& path, const QString& wantedName);

// Puts the finished file in place of the reserved empty one, with the mode a
// fresh file there would get. False when it cannot (another file system…):
// nothing has changed then.
bool moveOntoReserved(const QString& from, const QString& reserved);

} // namespace velmora
