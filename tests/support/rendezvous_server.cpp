/*
 * Launches the server program as a child process for a test and tears it down again. The
 * constructor makes a private temporary folder, picks a port and, unless told not to, calls
 * start(), which launches the process and polls the port until it answers. Port, data path and log
 * path are fixed at construction, so a later start() after stop() or kill() meets the same address
 * and data.
 */
#include "tests/support/rendezvous_server.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::test {

namespace {

// True when a plain HTTP request on the port gets an HTTP answer (with TLS: when it accepts).
bool answers(int port, bool tls) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // Over TLS a plain request would get no HTTP answer, so an accepted connection is proof
        // enough.
        if (tls) {
            ::close(fd);
            return true;
        }
        const char request[] = "GET /api/update HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request - 1)) {
            pollfd p{fd, POLLIN, 0};
            char buf[5] = {};
            // Waits up to 2 s for the first bytes. A timeout, a closed connection or fewer than
            // four bytes counts as not ready, and start() tries again.
            if (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, 4, 0) == 4)
                ok = std::string(buf, 4) == "HTTP";
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

std::string RendezvousServer::binary() {
    const char* dir = std::getenv("VELMORA_BINARY_DIR");
    if (!dir || !*dir)
        throw std::runtime_error("VELMORA_BINARY_DIR is not set (CTest sets it)");
    return std::string(dir) + "/bin/velmora-serveur";
}

RendezvousServer::RendezvousServer(Options options) : _options(std::move(options)) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/velmora-serveur-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    _dataDir = std::string(pattern) + "/donnees";
    _logFile = std::string(pattern) + "/serveur.log";
    _port = freeTcpPort();
    if (_options.startNow)
        start();
}

RendezvousServer::~RendezvousServer() {
    // The process must be gone before its folder is removed, or it could still be writing there.
    kill();
    std::error_code ec;
    // Data folder and log are siblings, so removing their parent takes both. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(std::filesystem::path(_dataDir).parent_path(), ec);
}

void RendezvousServer::start() {
    if (_process.running())
        return;
    std::vector<std::string> argv{binary(), "--listen", _options.listenHost + ":" + std::to_string(_port), "--data",
                                  _dataDir};
    if (_options.fastHashing)
        argv.push_back("--fast-hashing");
    argv.insert(argv.end(), _options.extraArgs.begin(), _options.extraArgs.end());
    Process::Options po;
    po.logFile = _logFile;
    _process = Process::start(argv, po);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each probe, so a server that exits early fails at once instead of using
        // up the 15 s.
        if (!_process.running())
            throw std::runtime_error("velmora-serveur exited at start; see " + _logFile);
        if (answers(_port, _options.tls))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    _process.stop();
    throw std::runtime_error("velmora-serveur did not answer within 15 s; see " + _logFile);
}

int RendezvousServer::stop() {
    return _process.stop(std::chrono::seconds(5));
}

void RendezvousServer::kill() {
    if (_process.running()) {
        _process.signal(SIGKILL);
        _process.wait(std::chrono::seconds(5));
    }
}

std::string RendezvousServer::log() const {
    std::ifstream in(_logFile);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace velmora::test
