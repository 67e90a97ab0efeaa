#pragma once

// What a write that must survive a power cut needs from the OS: the file's
// bytes and then the folder's entry put on the disk. Qt-free, so the Windows
// lane builds it too; each edition folder holds its own half.

#include <filesystem>

namespace velmora::durable {

// Puts the bytes written to an open file on the disk. `descriptor` is the C
// runtime's descriptor of the file (QFile::handle()). False when the OS refused.
bool syncFile(int descriptor);

// After a rename inside `folder`, puts the folder's entries on the disk too.
// Best effort: a folder that cannot be opened is left as it is.
void syncFolder(const std::filesystem::path& folder);

} // namespace velmora::durable
