#pragma once

// The real velmora-serveur for tests: on 127.0.0.1 with a free port and a
// temporary data folder, ended by its pid. Restarting keeps the port and data.

#include "tests/support/processes.h"

#include <string>
#include <vector>

namespace velmora::test {

class RendezvousServer {
public:
    struct Options {
        std::vector<std::string> extraArgs; // more velmora-serveur options (--registration closed, ...)
        bool fastHashing = true;            // minimal Argon2id limits, so suites stay fast
        bool startNow = true;
        bool tls = false; // extraArgs carry --tls-cert/--tls-key: https and wss
        // "0.0.0.0" only inside a network namespace the test made.
        std::string listenHost = "127.0.0.1";
    };

    RendezvousServer() : RendezvousServer(Options{}) {}
    explicit RendezvousServer(Options options);
    ~RendezvousServer(); // kills the server and removes the data folder
    RendezvousServer(const RendezvousServer&) = delete;
    RendezvousServer& operator=(const RendezvousServer&) = delete;

    // Starts the server and waits until it answers HTTP (throws after 15 s).
    void start();
    // SIGTERM and wait; answers the exit status.
    int stop();
    // SIGKILL and reap.
    void kill();
    void restart() {
        stop();
        start();
    }
    bool running() { return _process.running(); }

    int port() const { return _port; }
    // No trailing slash.
    std::string baseUrl() const { return (_options.tls ? "https://" : "http://") + hostPort(); }
    std::string wsUrl() const { return (_options.tls ? "wss://" : "ws://") + hostPort() + "/ws"; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(_port); }
    const std::string& dataDir() const { return _dataDir; }
    const std::string& logFile() const { return _logFile; }
    pid_t pid() const { return _process.pid(); }
    // What the server wrote to its log so far (no secrets are written there).
    std::string log() const;

    // The built program: $VELMORA_BINARY_DIR/bin/velmora-serveur.
    static std::string binary();

private:
    Options _options;
    int _port = 0;
    std::string _dataDir;
    std::string _logFile;
    Process _process;
};

} // namespace velmora::test
