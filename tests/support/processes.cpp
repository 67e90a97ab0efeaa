/*
 * Forks and execs the programs that tests lean on, and holds each child's pid in a move-only
 * object that kills and reaps it at the end of its life. Children ask for SIGKILL on their
 * parent's death, which Linux ties to the thread that forked them, so a helper must be started
 * from a thread that outlives it. Servers are started first and then polled until they answer, so
 * a caller gets one that is ready or an exception. Exit statuses pass through one place,
 * running(), which the waiting and stopping methods build on.
 */
#include "tests/support/processes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velmora::test {

namespace {

// The map keeps one value per name, so an entry in extra replaces the inherited one instead of
// standing beside it.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            all[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : extra)
        all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all)
        out.push_back(k + "=" + v);
    return out;
}

} // namespace

Process Process::start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty())
        throw std::invalid_argument("Process::start: empty command");
    // Environment, argument arrays and log path are built before fork: in a process with threads
    // the child may inherit a locked heap, and allocating there could hang. The char pointers
    // point into argv and env, which must stay unchanged until exec.
    std::vector<std::string> env = mergedEnvironment(options.env);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env)
        cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    std::string log = options.logFile.empty() ? "/dev/null" : options.logFile;

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // In a group of its own the child does not get signals sent to the test's group, such as
        // Ctrl-C in a terminal.
        if (options.newProcessGroup)
            setpgid(0, 0);
        // A test killed on its time-out takes its helpers with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int in = open("/dev/null", O_RDONLY);
        // Opened for append, so a helper restarted with the same log file adds to it, and stdout
        // and stderr share one file position.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0)
            dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when exec fails. The caller still gets a Process, and learns of the failure
        // as exit status 127. _exit skips the exit handlers and stdio buffers copied from the
        // test.
        _exit(127);
    }
    Process p;
    p._pid = pid;
    return p;
}

// The source's pid becomes -1, which turns its destructor and signal() into no-ops, so one object
// alone owns the child.
Process::Process(Process&& other) noexcept : _pid(other._pid), _status(other._status), _reaped(other._reaped) {
    other._pid = -1;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // A child still held here would be lost by the assignment, so it is killed and reaped
        // first.
        if (_pid > 0 && !_reaped) {
            ::kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        _pid = other._pid;
        _status = other._status;
        _reaped = other._reaped;
        other._pid = -1;
    }
    return *this;
}

Process::~Process() {
    if (_pid > 0 && !_reaped) {
        ::kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
}

// Reaps the child as soon as it has ended and keeps the status, since waitpid gives it only once.
// An exit(3) is stored as 3, a death by SIGKILL (9) as 128 + 9 = 137.
bool Process::running() {
    if (_pid <= 0 || _reaped)
        return false;
    int status = 0;
    pid_t r = waitpid(_pid, &status, WNOHANG);
    if (r == _pid) {
        _reaped = true;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void Process::signal(int sig) {
    // Both checks matter: kill() with pid -1 signals every process the user may reach, and a
    // reaped pid may already belong to another program.
    if (_pid > 0 && !_reaped)
        ::kill(_pid, sig);
}

int Process::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is checked before the clock, so one that has already ended gives its status even
    // with a time-out of zero.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return _status;
}

// A child that had already ended keeps its own status. One that dies of SIGTERM gives 143, and one
// that ignores it gives 137 once the grace period has passed.
int Process::stop(std::chrono::milliseconds grace) {
    if (!running())
        return _status;
    signal(SIGTERM);
    int status = wait(grace);
    if (status == -1) {
        signal(SIGKILL);
        status = wait(std::chrono::seconds(5));
    }
    return status;
}

// Xvfb picks a free display number itself and writes it to the pipe with a newline once it is
// ready, so "99\n" becomes ":99" and parallel tests need not agree on numbers.
XvfbDisplay::XvfbDisplay(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               "+extension", "XTEST", "+extension", "RANDR", "+extension", "DAMAGE", nullptr);
        _exit(127);
    }
    // With the parent's write end closed, a server that exits early shows up as end of file rather
    // than as a wait to the deadline.
    close(fds[1]);
    _process = Process::adopt(pid);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&pfd, 1, 100) > 0) {
            char c;
            if (read(fds[0], &c, 1) <= 0 || c == '\n')
                break;
            number += c;
        }
    }
    close(fds[0]);
    // When this throws, the _process member is already built, so its destructor ends the child.
    if (number.empty())
        throw std::runtime_error("Xvfb did not start");
    _name = ":" + number;
}

// The pid must be a direct child that nobody else waits for, because waitpid is how its end is
// noticed.
Process Process::adopt(pid_t childPid) {
    Process p;
    p._pid = childPid;
    return p;
}

PulseServer::PulseServer() {
    char pattern[] = "/tmp/velmora-pulse-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    _dir = pattern;
    std::string socket = _dir + "/native";
    _address = "unix:" + socket;
    Process::Options options;
    options.env = {{"HOME", _dir}, {"XDG_RUNTIME_DIR", _dir}, {"XDG_CONFIG_HOME", _dir}, {"DISPLAY", ""}};
    options.logFile = _dir + "/pulse.log";
    _process = Process::start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
                               "--use-pid-file=no", "--log-target=stderr",
                               "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                               std::string("--load=module-null-sink sink_name=") + sinkName + " rate=48000 channels=2",
                               "--load=module-always-sink"},
                              options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // The socket file can appear before the server answers, so a successful pactl request is
        // what counts as started.
        if (std::filesystem::exists(socket)) {
            std::string out;
            if (runCommand({"env", "PULSE_SERVER=" + _address, "pactl", "info"}, std::chrono::seconds(5), &out) == 0)
                return;
        }
        if (!_process.running())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The destructor does not run after a throw here, so the folder and the log named in the
    // message stay on disk.
    throw std::runtime_error("PulseAudio did not start; see " + options.logFile);
}

PulseServer::~PulseServer() {
    // Stopped before its folder is removed, as the server keeps its socket and log there.
    _process.stop();
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

// Output is drained while the command runs, since a child that fills the pipe would block and
// never exit. The loop ends at end of file or at the deadline.
int runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout, std::string* output) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(fds[0]);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        std::vector<char*> cargv;
        for (const auto& a : argv)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    close(fds[1]);
    Process process = Process::adopt(pid);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd pfd{fds[0], POLLIN, 0};
    std::string text;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        int r = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (r > 0) {
            char buf[4096];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (output)
        *output = text;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms is left for the exit, which can come slightly after the pipe closes. On a
    // time-out the child is stopped but the answer stays -1.
    int status = process.wait(std::max(left, std::chrono::milliseconds(1)));
    if (status == -1)
        process.stop(std::chrono::milliseconds(200));
    return status;
}

std::map<std::string, std::string> homeEnvironment(const std::string& home) {
    return {{"HOME", home},
            {"XDG_DATA_HOME", home + "/.local/share"},
            {"XDG_CONFIG_HOME", home + "/.config"},
            {"XDG_CACHE_HOME", home + "/.cache"}};
}

void printLogTail(const std::string& title, const std::string& logFile, std::size_t bytes) {
    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    std::string tail = text.str();
    // The cut is by bytes, so the first line shown may be incomplete.
    if (tail.size() > bytes)
        tail = tail.substr(tail.size() - bytes);
    std::cout << "---- " << title << " ----\n" << tail << "\n";
}

namespace {

// The kernel's range for the local ends of outgoing connections: a port handed out from it may be
// taken by any client socket of a parallel test while a server restarts on it.
std::pair<int, int> ephemeralPorts() {
    // These values stay when the kernel's file cannot be opened.
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    return {low, high};
}

// Binds without listening and closes at once, so the port is only tested, not reserved.
bool bindable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

} // namespace

// Below the ephemeral range, picked at random so that parallel tests rarely meet on one port.
int freeTcpPort() {
    auto [low, high] = ephemeralPorts();
    // With a range of 32768 to 60999 the pick runs from 10000 to 32767. A range starting at 12000
    // or lower leaves little room beneath it, so the pick then runs from 1024 to high inclusive.
    int top = low > 12000 ? low : high + 1;
    int bottom = low > 12000 ? 10000 : 1024;
    if (top > 65536)
        top = 65536;
    static std::mutex lock;
    // The pid is mixed into the seed so that test processes differ; the generator is shared by
    // threads, hence the lock.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(bottom, top - 1);
    std::lock_guard hold(lock);
    for (int i = 0; i < 200; ++i) {
        int port = pick(random);
        if (bindable(port))
            return port;
    }
    throw std::runtime_error("no free TCP port below the ephemeral range");
}

bool listensAt(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero; one that does not fit is answered as not
    // listening.
    if (socketPath.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

Process startBusDaemon(const std::string& socketPath, const Process::Options& options) {
    Process daemon = Process::start(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socketPath}, options);
    for (int i = 0; i < 500 && !listensAt(socketPath); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop also ends when its 500 tries of 20 ms are used up, so the socket is asked once
    // more. On a throw, daemon's destructor kills the process.
    if (!listensAt(socketPath))
        throw std::runtime_error("the private session bus did not start at " + socketPath);
    return daemon;
}

// Entries register during static initialization, whose order between source files is not fixed; a
// map inside a function exists from its first use.
static std::map<std::string, ChildMain>& children() {
    static std::map<std::string, ChildMain> items;
    return items;
}

// The result lets a static bool's initializer make the call. A name registered twice keeps the
// later entry.
bool registerChild(const std::string& name, ChildMain entry) {
    children()[name] = std::move(entry);
    return true;
}

// The pointer stays valid while other names are added, as std::map does not move its elements.
const ChildMain* findChild(const std::string& name) {
    auto it = children().find(name);
    return it == children().end() ? nullptr : &it->second;
}

// The link names the running binary whatever argv[0] or the working directory is.
std::string selfExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

Process startChild(const std::string& name, const std::vector<std::string>& args, const Process::Options& options) {
    std::vector<std::string> argv{selfExecutable(), "--velmora-child", name};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process::start(argv, options);
}

} // namespace velmora::test
