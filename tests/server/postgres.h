#pragma once

// A private PostgreSQL for the server tests: initdb and pg_ctl in a temporary folder, on a free
// loopback port, run as a user that is not root (postgres refuses root), ended by its pid.

#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora::test {

class PrivatePostgres {
public:
    // Empty when the binaries are there; otherwise why not (for GTEST_SKIP).
    static std::string missing();
    // The one server of this test process, started on first use.
    static PrivatePostgres& shared();

    PrivatePostgres();
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    void start(); // waits until it accepts connections
    void stop();  // fast shutdown by its pid, waits for it to end
    void kill();  // SIGKILL by its pid
    pid_t pid() const { return _pid; }
    int port() const { return _port; }

    // A fresh, empty database; answers its address.
    std::string createDatabase();
    std::string uri(const std::string& database) const;
    // Runs one statement on a database; answers the rows, columns joined by '|' (throws on an error).
    std::vector<std::string> query(const std::string& database, const std::string& sql);

private:
    std::vector<std::string> _asUser(std::vector<std::string> argv) const;
    std::string _dir;
    int _port = 0;
    pid_t _pid = -1;
    int _databases = 0;
};

} // namespace velmora::test
