#include "platform/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace velmora::durable {

bool syncFile(int descriptor) {
    return ::fsync(descriptor) == 0;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace velmora::durable
