/*
 * Runs a throwaway PostgreSQL server for the tests: the first call to shared() creates a cluster
 * in a temporary folder, picks a port and starts it, and the destructor stops it and deletes the
 * folder. Tests take a database of their own from createDatabase() and can look into it with
 * query(), which opens a new connection per call. stop(), kill() and start() may follow one
 * another, because the data folder and port stay the same. The server is not a child of the test
 * process, so its pid is read from its pid file and watched by polling.
 */
#include "tests/server/postgres.h"

#include "tests/support/processes.h"

#include <libpq-fe.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace velmora::test {

namespace {

std::string binDir() {
    if (const char* dir = std::getenv("VELMORA_POSTGRES_BIN"); dir && *dir)
        return dir;
    return "/usr/lib/postgresql/15/bin";
}

// The user postgres runs as when the tests run as root: it refuses root.
constexpr const char* kUser = "nobody";

// Tells a running process from one that is gone. Pids of 0 or less are ruled out first, because
// kill() would take them to mean process groups.
bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    // A dead process nobody has reaped still answers kill(pid, 0), so its state is read as well.
    // The command name sits in parentheses and may contain some itself, hence the search for the
    // last one: in "812 (a) b) Z 1" the letter two places after it is Z, a zombie. If the line
    // cannot be parsed, the process counts as alive.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

std::unique_ptr<PGconn, void (*)(PGconn*)> connect(const std::string& uri) {
    // libpq hands back a connection object even when connecting fails, and it must still be
    // released with PQfinish; owning it before the check covers the throw too.
    std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(uri.c_str()), PQfinish);
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(c.get())));
    return c;
}

// pg_ctl to its end, its output into a file. Not through a pipe: the server it starts would hold the
// pipe open for as long as it runs.
int runToFile(const std::vector<std::string>& argv, const std::string& logFile, std::chrono::seconds timeout) {
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // A session of its own keeps the server out of the terminal's process group, so Ctrl+C on
        // the tests does not reach it directly.
        setsid();
        int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Drops the descriptors inherited from the tests, including the two just duplicated; the
        // server would otherwise hold sockets and files open for as long as it runs.
        closefrom(3);
        std::vector<char*> cargv;
        for (const auto& a : argv)
            cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        // Looks the program up in PATH, which runuser needs because it is given without a folder.
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    Process process = Process::adopt(pid);
    return process.wait(timeout);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// An empty string means PostgreSQL can be run here; otherwise the text says what is lacking.
std::string PrivatePostgres::missing() {
    for (const char* tool : {"initdb", "pg_ctl", "postgres"})
        if (::access((binDir() + "/" + tool).c_str(), X_OK) != 0)
            return "PostgreSQL is not installed (" + binDir() + "/" + tool + " missing; packages.txt has postgresql)";
    if (::geteuid() == 0 && !::getpwnam(kUser))
        return std::string("no user ") + kUser + " to run PostgreSQL as (it refuses root)";
    return {};
}

// Built on first use and destroyed at program exit. If the constructor throws, the next call tries
// again.
PrivatePostgres& PrivatePostgres::shared() {
    static PrivatePostgres server;
    return server;
}

std::vector<std::string> PrivatePostgres::_asUser(std::vector<std::string> argv) const {
    if (::geteuid() != 0)
        return argv;
    argv.insert(argv.begin(), {"runuser", "-u", kUser, "--"});
    return argv;
}

PrivatePostgres::PrivatePostgres() {
    char pattern[] = "/tmp/velmora-postgres-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array. The folder it
    // makes is open to its owner only, which is why root must hand it over below.
    if (!mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    _dir = pattern;
    if (::geteuid() == 0) {
        passwd* user = ::getpwnam(kUser);
        if (!user || ::chown(_dir.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + _dir + " to " + kUser);
    }
    if (runToFile(_asUser({binDir() + "/initdb", "-D", _dir + "/data", "-U", "velmora", "-A", "trust", "-E", "UTF8",
                           "--locale=C", "--no-sync"}),
                  _dir + "/initdb.log", std::chrono::seconds(60)) != 0)
        throw std::runtime_error("initdb failed: " + readFile(_dir + "/initdb.log"));
    // Chosen once and kept, so URIs already given out stay valid after a stop and a new start.
    _port = freeTcpPort();
    start();
}

PrivatePostgres::~PrivatePostgres() {
    try {
        stop();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(_dir, ec);
}

void PrivatePostgres::start() {
    if (alive(_pid))
        return;
    // Loopback only, its socket in its own folder; durability is no concern of a test's.
    std::string options = "-p " + std::to_string(_port) + " -k " + _dir +
                          " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off"
                          " -c full_page_writes=off -c max_connections=200";
    // pg_ctl waits up to 60 seconds for the server to accept connections. The 90 seconds outside
    // are longer so that pg_ctl gives up first and leaves its reason in the log.
    if (runToFile(_asUser({binDir() + "/pg_ctl", "-D", _dir + "/data", "-o", options, "-l", _dir + "/log", "-w", "-t",
                           "60", "start"}),
                  _dir + "/pg_ctl.log", std::chrono::seconds(90)) != 0)
        throw std::runtime_error("pg_ctl start failed: " + readFile(_dir + "/pg_ctl.log") + readFile(_dir + "/log"));
    // The first line of postmaster.pid is the server's pid; pg_ctl's own pid would be useless, as
    // it has already exited.
    std::ifstream pidFile(_dir + "/data/postmaster.pid");
    pidFile >> _pid;
    if (!alive(_pid))
        throw std::runtime_error("PostgreSQL did not stay up");
}

void PrivatePostgres::stop() {
    if (!alive(_pid))
        return;
    ::kill(_pid, SIGINT); // fast shutdown: sessions are cut, data is flushed
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (alive(_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (alive(_pid))
        kill();
}

void PrivatePostgres::kill() {
    if (alive(_pid))
        ::kill(_pid, SIGKILL);
    // SIGKILL takes effect a moment later. Without this wait, a start() straight after could still
    // find the old process alive and return without starting anything.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string PrivatePostgres::uri(const std::string& database) const {
    return "postgresql://velmora@127.0.0.1:" + std::to_string(_port) + "/" + database;
}

std::string PrivatePostgres::createDatabase() {
    // The counter goes up before use, so process 4242 gets essai_4242_1, then essai_4242_2.
    std::string name = "essai_" + std::to_string(::getpid()) + "_" + std::to_string(++_databases);
    query("postgres", "CREATE DATABASE " + name);
    return uri(name);
}

std::vector<std::string> PrivatePostgres::query(const std::string& database, const std::string& sql) {
    // Accepts a bare database name or a full URI, such as the one createDatabase() returns.
    auto c = connect(database.rfind("postgresql://", 0) == 0 ? database : uri(database));
    std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
    auto status = PQresultStatus(r.get());
    // When the SQL holds several statements, PQexec runs them in one transaction unless they say
    // otherwise and returns the last result, or the error that stopped them.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error("PostgreSQL: " + std::string(PQerrorMessage(c.get())));
    std::vector<std::string> rows;
    // Columns are joined with "|", so 1 and abc give "1|abc"; a NULL reads as an empty string. A
    // statement without rows returns an empty vector.
    for (int i = 0; i < PQntuples(r.get()); ++i) {
        std::string row;
        for (int j = 0; j < PQnfields(r.get()); ++j)
            row += (j ? "|" : "") + std::string(PQgetvalue(r.get(), i, j));
        rows.push_back(row);
    }
    return rows;
}

} // namespace velmora::test
