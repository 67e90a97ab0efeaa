#pragma once

// Processes that tests start: helpers and servers, always ended by their id.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

class Process {
public:
    struct Options {
        std::map<std::string, std::string> env; // added to (or replacing in) this process's environment
        std::string logFile;                    // stdout and stderr go here; empty: /dev/null
        bool newProcessGroup = true;
    };

    Process() = default;
    static Process start(const std::vector<std::string>& argv, const Options& options);
    static Process start(const std::vector<std::string>& argv) { return start(argv, Options{}); }
    static Process adopt(pid_t childPid); // a child forked elsewhere
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process(); // SIGKILL if still running, then reaps

    pid_t pid() const { return _pid; }
    bool running();
    void signal(int sig);
    // Waits for the exit; answers the exit status (128 + signal for a signal), or -1 on time-out.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM, then SIGKILL after the grace period.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    pid_t _pid = -1;
    int _status = -1;
    bool _reaped = false;
};

// A private X server for one test executable.
class XvfbDisplay {
public:
    // Screens are WIDTHxHEIGHT of one X screen; more monitors come from xrandr --setmonitor.
    explicit XvfbDisplay(int width = 1280, int height = 720);
    const std::string& name() const { return _name; } // ":N"
private:
    Process _process;
    std::string _name;
};

// A private PulseAudio server with a null sink "velmora_test" as the default.
class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    const std::string& serverAddress() const { return _address; } // value for PULSE_SERVER
    static constexpr const char* sinkName = "velmora_test";

private:
    std::string _dir;
    std::string _address;
    Process _process;
};

// Runs a command to the end; answers its exit status (-1 when it could not run).
int runCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(30),
               std::string* output = nullptr);

// A program's environment with its home, and the XDG folders under it, in HOME.
std::map<std::string, std::string> homeEnvironment(const std::string& home);

// After a failed test: the end of a program's log, under a title.
void printLogTail(const std::string& title, const std::string& logFile, std::size_t bytes = 6000);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeTcpPort();

// Whether a Unix socket at this path takes connections: a server's socket
// file exists from its bind, a moment before it listens.
bool listensAt(const std::string& socketPath);

// A private session bus daemon on a Unix socket at this path, once it takes
// connections (throws when it does not within 10 s).
Process startBusDaemon(const std::string& socketPath, const Process::Options& options = {});

// Child processes running this same test executable with a registered entry.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
bool registerChild(const std::string& name, ChildMain entry);
const ChildMain* findChild(const std::string& name);
Process startChild(const std::string& name, const std::vector<std::string>& args, const Process::Options& options = {});
std::string selfExecutable();

} // namespace velmora::test

#define VELMORA_TEST_CHILD_CAT2(a, b) a##b
#define VELMORA_TEST_CHILD_CAT(a, b) VELMORA_TEST_CHILD_CAT2(a, b)
// VELMORA_TEST_CHILD(writer) { ... return 0; }  — `args` holds the arguments.
#define VELMORA_TEST_CHILD(name)                                                                                       \
    static int velmoraChild_##name(const std::vector<std::string>& args);                                              \
    static const bool VELMORA_TEST_CHILD_CAT(velmoraChildReg_, name) =                                                 \
        ::velmora::test::registerChild(#name, &velmoraChild_##name);                                                   \
    static int velmoraChild_##name([[maybe_unused]] const std::vector<std::string>& args)
