#include "platform/durable_file.h"

#include <windows.h>
#include <io.h>

namespace velmora::durable {

bool syncFile(int descriptor) {
    // The descriptor wraps a Win32 handle; FlushFileBuffers is what _commit does with it.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    return ::FlushFileBuffers(handle) != 0;
}

void syncFolder(const std::filesystem::path&) {
    // Win32 offers a program no flush of a folder's entries: the rename's
    // record is left to the file system's own journal.
}

} // namespace velmora::durable
