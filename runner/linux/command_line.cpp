#include "runner/linux/command_line.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {

RunnerArguments readRunnerArguments(const QStringList& arguments) {
    RunnerArguments out;
    out.minimized = arguments.contains(QStringLiteral("--minimized"));
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--apres-mise-a-jour")) {
        bool ok = false;
        const long long pid = arguments[1].toLongLong(&ok, 10);
        if (ok && pid > 0 && arguments[1].front().isDigit())
            out.predecessor = pid;
    }
    return out;
}

bool waitForProcessEnd(long long pid, std::chrono::milliseconds patience) {
    if (pid <= 0 || pid > 0x7fffffff)
        return true;
    // A pidfd follows this very process, never a later one given the same number.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return true; // no such process, or one we may not watch: nothing to wait for
    pollfd entry{fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, int(patience.count()));
    } while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready != 0;
}

} // namespace velmora
