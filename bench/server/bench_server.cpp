// Load on velmora-serveur over loopback:
//   1. N devices connected over WebSocket, pinging, with the server's RSS and CPU;
//   2. session setups (connect → pending → request → accept → start → one
//      signal each way → end) per second, with p50/p99 latency;
//   3. a viewer that never reads while its host sends 15 KiB signals: what the
//      server holds for it, and whether it cuts it off.
// bench_server [devices=10000] [setups=2000] [parallel=32] [hold-seconds=30]
// bench_server cluster NODES [devices=20000] [setups=4000] [parallel=64] [hold-seconds=10]:
//   NODES nodes on one private PostgreSQL (initdb + pg_ctl as nobody when root): devices spread
//   over the nodes (from child processes, a descriptor limit each), session setups whose host and
//   viewer sit on different nodes, against the single-node SQLite figure of the same run, and the
//   database's share of the CPU.
// Devices come from many loopback addresses (127.1.x.y), a few per address, as
// they would from many homes; VELMORA_SERVER_BINARY picks another server build.

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using asio::use_awaitable;

namespace {

// Set by startServer and read by connectDevice when its port argument is 0. The cluster run leaves
// it at 0 and passes each port explicitly.
int gPort = 0;

std::string randomId(std::mt19937_64& rng, int n) {
    // The alphabet holds exactly 64 characters, so masking a random number with 63 gives a valid
    // index with equal chances for each.
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(a[rng() & 63]);
    return s;
}

// One client connection. The buffer is shared by all reads on it, so only one read may be pending
// at a time.
struct Device {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    explicit Device(asio::io_context& io) : ws(io) {}
};

asio::awaitable<Json> readJson(Device& d) {
    // async_read appends to the buffer. Without dropping the previous message first, the parser
    // would see two JSON texts in a row.
    d.buffer.consume(d.buffer.size());
    co_await d.ws.async_read(d.buffer, use_awaitable);
    co_return Json::parse(beast::buffers_to_string(d.buffer.data()));
}

// Messages of other types are read and dropped. It returns only on a match, so a broken connection
// leaves it through the exception from the read.
asio::awaitable<Json> readType(Device& d, const std::string& type) {
    for (;;) {
        Json j = co_await readJson(d);
        if (j.value("type", "") == type)
            co_return j;
    }
}

asio::awaitable<void> sendJson(Device& d, const Json& j) {
    // The text has to outlive the asynchronous write. As a local it stays in the coroutine frame
    // until the co_await completes.
    std::string text = j.dump();
    co_await d.ws.async_write(asio::buffer(text), use_awaitable);
}

// Device n's source address: kPerAddress devices share one.
constexpr int kPerAddress = 8;
asio::ip::address_v4 sourceAddress(int n) {
    int a = n / kPerAddress;
    return asio::ip::address_v4((127u << 24) | (1u << 16) | (static_cast<unsigned>(a / 250) << 8) |
                                static_cast<unsigned>(a % 250 + 1));
}

// Returns once the server has sent its welcome, so callers can send requests at once; a failure on
// the way is thrown. n only picks the source address, the identity comes from rng, and port 0
// means gPort.
asio::awaitable<void> connectDevice(Device& d, std::mt19937_64& rng, int n, int receiveBuffer = 0, int port = 0) {
    auto& socket = beast::get_lowest_layer(d.ws).socket();
    // Opened by hand because both the buffer size and the source address must be set on an
    // existing socket, before the connection is made.
    socket.open(tcp::v4());
    // Set before connecting because TCP settles its window scaling during the handshake; a small
    // buffer then limits what the kernel accepts for a device that does not read.
    if (receiveBuffer > 0)
        socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    // Port 0 lets the kernel choose one. Spreading devices over addresses also keeps them from
    // exhausting the local ports that a single address could use towards one server port.
    socket.bind(tcp::endpoint(sourceAddress(n), 0));
    co_await socket.async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port ? port : gPort)),
        use_awaitable);
    // The websocket layer has its own timeouts, set just below; a deadline on the TCP layer
    // underneath would interfere with them.
    beast::get_lowest_layer(d.ws).expires_never();
    // Messages are small and each one awaits a reply, so letting Nagle's algorithm hold them back
    // would distort the latency figures.
    beast::get_lowest_layer(d.ws).socket().set_option(tcp::no_delay(true));
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = std::chrono::seconds(25); // like the application: a ping every 25 s
    // With this on, a quiet connection is pinged instead of being dropped, and it times out only
    // if nothing comes back.
    t.keep_alive_pings = true;
    d.ws.set_option(t);
    co_await d.ws.async_handshake("127.0.0.1", "/ws", use_awaitable);
    Json hello = {{"type", "hello"},
                  {"deviceId", randomId(rng, 22)},
                  {"deviceSecret", randomId(rng, 43)},
                  {"name", "Banc"},
                  {"platform", "linux"}};
    co_await sendJson(d, hello);
    co_await readType(d, "welcome");
}

// A snapshot of one process. cpuSeconds counts from the start of the process, so callers subtract
// two snapshots to get the cost of a phase.
struct ProcStat {
    long rssKiB = 0;
    double cpuSeconds = 0;
};

// The pid must still have its /proc entry, because the fields below are indexed on the assumption
// that the stat line was read.
ProcStat procStat(pid_t pid) {
    ProcStat s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // stol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            s.rssKiB = std::stol(line.substr(6));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself contain spaces or parentheses, so
    // fields are split only after the last one. f[0] is then field 3 of the line, which makes
    // f[11] and f[12] fields 14 and 15, user and system time.
    auto close = all.rfind(')');
    std::istringstream rest(all.substr(close + 2));
    std::vector<std::string> f;
    std::string x;
    while (rest >> x)
        f.push_back(x);
    long ticks = sysconf(_SC_CLK_TCK);
    // Both times are in clock ticks: 250 user and 50 system ticks at 100 per second make 3.0 s.
    s.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(ticks);
    return s;
}

// Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return so that a
// server can bind it, and nothing reserves the port in between.
int freePort() {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// Plays both host and viewer in one coroutine, strictly in turn, over two connections kept for all
// rounds. It uses device numbers n and n + 1. An error ends the remaining rounds and adds one to
// failures, so that counts pairs, not setups; latencies already recorded stay.
asio::awaitable<void> onePair(std::vector<double>& latencies, int rounds, std::atomic<int>& failures, unsigned seed,
                              int n, int hostPort = 0, int viewerPort = 0) {
    auto ex = co_await asio::this_coro::executor;
    std::mt19937_64 rng(seed);
    // The cast holds only because these coroutines are always spawned on an io_context.
    Device host(static_cast<asio::io_context&>(ex.context()));
    Device viewer(static_cast<asio::io_context&>(ex.context()));
    try {
        co_await connectDevice(host, rng, n, 0, hostPort);
        co_await connectDevice(viewer, rng, n + 1, 0, viewerPort);
        // Messages are built before each co_await: GCC 12 miscompiles braced lists inside it.
        Json create = {{"type", "code.create"}, {"permanent", false}};
        Json offer = {{"type", "offer"}, {"sdp", std::string(3000, 'v')}};
        Json answer = {{"type", "answer"}, {"sdp", std::string(3000, 'v')}};
        for (int i = 0; i < rounds; ++i) {
            // Each round asks for a new code before the clock starts, so creating codes is not
            // part of the measured latency.
            co_await sendJson(host, create);
            Json code = co_await readType(host, "code");
            auto t0 = Clock::now();
            Json connect = {{"type", "connect"}, {"code", code["code"]}};
            co_await sendJson(viewer, connect);
            Json pending = co_await readType(viewer, "session.pending");
            // The viewer learns the session id first; the same id then serves for the host's
            // accept and for the signals in both directions.
            std::string id = pending["sessionId"];
            co_await readType(host, "session.request");
            Json accept = {{"type", "session.accept"}, {"sessionId", id}};
            co_await sendJson(host, accept);
            // Both sides must have seen the start before the first signal goes out, so the signals
            // measure an established session.
            co_await readType(host, "session.start");
            co_await readType(viewer, "session.start");
            Json toViewer = {{"type", "signal"}, {"sessionId", id}, {"data", offer}};
            co_await sendJson(host, toViewer);
            co_await readType(viewer, "signal");
            Json toHost = {{"type", "signal"}, {"sessionId", id}, {"data", answer}};
            co_await sendJson(viewer, toHost);
            co_await readType(host, "signal");
            Json end = {{"type", "session.end"}, {"sessionId", id}};
            co_await sendJson(viewer, end);
            // Both ends are consumed before the next round. One left unread would be taken by the
            // next round's readType for its own session.
            co_await readType(viewer, "session.ended");
            co_await readType(host, "session.ended");
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    } catch (const std::exception& e) {
        ++failures;
        std::cerr << "pair failed: " << e.what() << "\n";
    }
    // Closes the sockets without a websocket closing handshake. The error code overload keeps a
    // socket that has already failed from throwing here.
    beast::error_code ec;
    beast::get_lowest_layer(host.ws).socket().close(ec);
    beast::get_lowest_layer(viewer.ws).socket().close(ec);
}

// Filled in by stalledViewer and printed by main once the run is over. The sizes are in KiB.
struct Stalled {
    long rssBefore = 0, rssAfter = 0;
    bool cut = false;
};

// Sets up a normal session, then floods it from the host while the viewer leaves its socket
// unread, and compares the server's memory before and after.
asio::awaitable<void> stalledViewer(pid_t server, Stalled& out, int n) {
    auto ex = co_await asio::this_coro::executor;
    auto& io = static_cast<asio::io_context&>(ex.context());
    std::mt19937_64 rng(7);
    Device host(io), viewer(io);
    co_await connectDevice(host, rng, n);
    // A 4 KiB receive buffer lets the viewer's kernel absorb little, so the backlog builds up on
    // the server's side, where it can be measured.
    co_await connectDevice(viewer, rng, n + 1, 4096);
    Json create = {{"type", "code.create"}, {"permanent", false}};
    co_await sendJson(host, create);
    Json code = co_await readType(host, "code");
    Json connect = {{"type", "connect"}, {"code", code["code"]}};
    co_await sendJson(viewer, connect); // and never reads again
    Json request = co_await readType(host, "session.request");
    Json accept = {{"type", "session.accept"}, {"sessionId", request["sessionId"]}};
    co_await sendJson(host, accept);
    co_await readType(host, "session.start");
    // Taken once the session is running, so the memory for both connections and the session itself
    // is not counted as backlog.
    out.rssBefore = procStat(server).rssKiB;
    Json data = {{"description", {{"type", "offer"}, {"sdp", std::string(15 * 1024, 'v')}}}};
    Json signal = {{"type", "signal"}, {"sessionId", request["sessionId"]}, {"data", data}};
    // 3000 signals of 15 KiB come to about 44 MiB, enough to stand out clearly in the server's RSS
    // if it kept them all.
    for (int i = 0; i < 3000; ++i)
        co_await sendJson(host, signal);
    // Gives the server a second to work through what it has received before its memory is read
    // again.
    asio::steady_timer settle(io, std::chrono::seconds(1));
    co_await settle.async_wait(use_awaitable);
    out.rssAfter = procStat(server).rssKiB;
    // Cut off: reading now ends with the connection, before a few seconds pass.
    beast::get_lowest_layer(viewer.ws).expires_after(std::chrono::seconds(3));
    // Data still queued for the viewer is read and discarded first; only an error ends the loop.
    try {
        for (;;)
            co_await readJson(viewer);
    } catch (const boost::system::system_error& e) {
        // A timeout means the connection was still open when the 3 seconds ran out. Another error,
        // such as end of stream or a reset, means the server closed it.
        out.cut = e.code() != beast::error::timeout;
    } catch (const std::exception&) {
        out.cut = true;
    }
    beast::error_code ec;
    beast::get_lowest_layer(host.ws).socket().close(ec);
}

// A refused connection on loopback fails at once, so this can be polled while a server starts.
bool answersTcp(int port) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    return !ec;
}

// A server listening on 127.0.0.1:port, with its log thrown away, once it answers there; on
// PostgreSQL when a database is named, else on SQLite in data.
pid_t startNode(int port, const std::string& data, const std::string& database) {
    // The child builds strings and a vector before execv, which is sound only because the
    // benchmark has a single thread whenever it forks.
    pid_t pid = fork();
    if (pid == 0) {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        const char* binary = std::getenv("VELMORA_SERVER_BINARY");
        // These are bare pointers into listen, data and database, which all stay alive until execv
        // replaces the process.
        std::vector<const char*> args{"velmora-serveur", "--listen", listen.c_str(), "--data", data.c_str()};
        if (!database.empty())
            args.insert(args.end(), {"--database", database.c_str()});
        args.push_back(nullptr);
        // The quoted name above is the environment variable; this one is a macro set at build
        // time, used when the variable is unset or empty.
        execv(binary && *binary ? binary : VELMORA_SERVER_BINARY, const_cast<char* const*>(args.data()));
        // Reached only if execv failed. _exit skips the exit handlers and the buffered output that
        // the child copied from its parent.
        _exit(127);
    }
    // Polls up to 600 times, 50 ms apart, so about 30 s. The pid is returned even if the node
    // never answered.
    for (int i = 0; i < 600 && !answersTcp(port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pid;
}

// The server on a free port of 127.0.0.1 (gPort).
pid_t startServer(const std::string& data) {
    // gPort has to be set before any device connects, since connectDevice falls back on it.
    gPort = freePort();
    return startNode(gPort, data, "");
}

// Waits for as long as the server takes to stop. Gives its exit code, or -1 if a signal ended it.
int stopServer(pid_t server) {
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Takes a copy because it sorts. The index is p times the count, rounded down: with 50 values, p =
// 0.99 gives 49.5 and so index 49, the last. The clamp covers p = 1.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// ---- Several nodes on one PostgreSQL ----

// Runs a command to its end with its output in a file (the server pg_ctl starts keeps no pipe of ours).
int runLogged(std::vector<std::string> argv, const std::string& log) {
    // PostgreSQL refuses to run as root, so its commands are run as nobody in that case.
    if (geteuid() == 0)
        argv.insert(argv.begin(), {"runuser", "-u", "nobody", "--"});
    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own keeps the database from receiving the terminal's signals, such as
        // Ctrl-C, along with the benchmark.
        setsid();
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // The database outlives this command, and would otherwise keep inherited descriptors open
        // for as long as it runs.
        closefrom(3);
        std::vector<char*> a;
        for (auto& x : argv)
            a.push_back(x.data());
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// pid stays -1 until the postmaster is known to run; cluster and stopPostgres both test it.
struct Postgres {
    std::string dir;
    int port = 0;
    pid_t pid = -1;
};

// Each early return leaves pid at -1, which is how the caller learns of a failure; the logs in
// pg.dir tell which step it was.
Postgres startPostgres(const std::string& dir) {
    const std::string bin = "/usr/lib/postgresql/15/bin/";
    Postgres pg{dir + "/pg", freePort(), -1};
    mkdir(pg.dir.c_str(), 0700);
    // runLogged switches to nobody, who must own the directory before initdb can create the data
    // in it.
    if (geteuid() == 0 && chown(pg.dir.c_str(), 65534, 65534) != 0)
        return pg;
    if (runLogged({bin + "initdb", "-D", pg.dir + "/data", "-U", "velmora", "-A", "trust", "-E", "UTF8", "--locale=C",
                   "--no-sync"},
                  pg.dir + "/initdb.log") != 0)
        return pg;
    // Durable as a production database would be (fsync on): its cost is part of what is measured.
    std::string options = "-p " + std::to_string(pg.port) + " -k " + pg.dir +
                          " -c listen_addresses=127.0.0.1 -c max_connections=100 -c shared_buffers=256MB"
                          " -c shared_preload_libraries=pg_stat_statements";
    // -w waits until the database accepts connections, which the psql commands below depend on.
    // The -k option puts its Unix socket in the private directory, and the preloaded library is
    // what lets statementsRun count calls.
    if (runLogged({bin + "pg_ctl", "-D", pg.dir + "/data", "-o", options, "-l", pg.dir + "/log", "-w", "start"},
                  pg.dir + "/pg_ctl.log") != 0)
        return pg;
    // The first line of postmaster.pid is the postmaster's process id.
    std::ifstream pidFile(pg.dir + "/data/postmaster.pid");
    pidFile >> pg.pid;
    runLogged({bin + "psql", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U", "velmora", "-d", "postgres", "-c",
               "CREATE DATABASE velmora"},
              pg.dir + "/psql.log");
    // Extensions belong to one database, so velmora has to exist first.
    runLogged({bin + "psql", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U", "velmora", "-d", "velmora", "-c",
               "CREATE EXTENSION IF NOT EXISTS pg_stat_statements"},
              pg.dir + "/psql.log");
    return pg;
}

// Statements the database has run for the nodes so far (each one a round trip of a node), BEGIN and COMMIT
// included; -1 when it cannot tell.
long long statementsRun(const Postgres& pg) {
    const std::string out = pg.dir + "/calls.txt";
    // runLogged appends to its file, so a leftover result would be read in place of the new one.
    std::remove(out.c_str());
    // -At prints the bare number, without header or alignment. The count is cumulative, so callers
    // subtract two readings; the filter leaves out this query itself.
    runLogged({"/usr/lib/postgresql/15/bin/psql", "-h", "127.0.0.1", "-p", std::to_string(pg.port), "-U", "velmora",
               "-d", "velmora", "-At", "-c",
               "SELECT sum(calls) FROM pg_stat_statements s JOIN pg_database d ON d.oid=s.dbid "
               "WHERE d.datname='velmora' AND s.query NOT LIKE '%pg_stat_statements%'"},
              out);
    std::ifstream in(out);
    long long n = -1;
    in >> n;
    // An empty sum or an error message from psql does not parse as a number, which gives -1.
    return in ? n : -1;
}

void stopPostgres(const Postgres& pg) {
    if (pg.pid <= 0)
        return;
    // SIGINT asks PostgreSQL for a fast shutdown, which disconnects clients; SIGTERM would wait
    // for them to leave.
    kill(pg.pid, SIGINT);
    // The postmaster was started by pg_ctl and is not our child, so waitpid cannot be used. Signal
    // 0 only tests that it exists, for about 15 s at most.
    for (int i = 0; i < 300 && kill(pg.pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// CPU of the postmaster and all its backends.
double postgresCpu(pid_t postmaster) {
    // Backends are direct children of the postmaster, so matching the parent pid finds them. One
    // that has exited no longer adds its time.
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        pid_t pid = std::stoi(name);
        std::ifstream stat("/proc/" + name + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        // A process may vanish between the listing and the read, which leaves the text empty; it
        // is skipped.
        auto close = all.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(all.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (pid == postmaster || std::atoi(ppid.c_str()) == postmaster)
            total += procStat(pid).cpuSeconds;
    }
    return total;
}

// Devices [first, first+count) spread over the ports, from one child process (a descriptor limit each);
// it writes how many came online, holds them until its input closes, then exits.
pid_t deviceChild(const std::vector<int>& ports, int first, int count, int& readyFd, int& holdFd,
                  const std::vector<int>& earlier) {
    // up carries one line of counts to the parent. Nothing is written to hold: the parent keeps
    // its write end open, and closing it tells the child to exit.
    int up[2], hold[2];
    if (pipe(up) != 0 || pipe(hold) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(up[0]);
        close(hold[1]);
        // The fork copied the write ends meant for earlier children. Kept open here, they would
        // withhold the end of file from those children until this one exits.
        for (int fd : earlier) // the other children's: each must see its own end
            close(fd);
        asio::io_context io;
        std::vector<std::unique_ptr<Device>> all;
        std::atomic<int> ready{0}, failed{0};
        // The seed depends on the first device number, so the children do not generate the same
        // ids: 0 gives seed 1, 15000 gives 118785001.
        std::mt19937_64 rng(static_cast<unsigned>(first) * 7919u + 1);
        for (int i = first; i < first + count; ++i) {
            // The coroutine keeps a plain pointer to its Device; the unique_ptr keeps that address
            // fixed while the vector grows.
            all.push_back(std::make_unique<Device>(io));
            // Deals devices out in turn: with 3 nodes, device 4 goes to the second one.
            int port = ports[static_cast<std::size_t>(i) % ports.size()];
            asio::co_spawn(
                io,
                [&, i, port, d = all.back().get()]() -> asio::awaitable<void> {
                    try {
                        co_await connectDevice(*d, rng, i, 0, port);
                        ++ready;
                        for (;;)
                            co_await readJson(*d);
                    } catch (const std::exception&) {
                        ++failed;
                    }
                },
                asio::detached);
        }
        // This thread alone runs the coroutines, so they share rng without a lock. The counters
        // are atomic because the waiting thread reads them.
        std::thread runner([&] { io.run(); });
        auto t0 = Clock::now();
        // Waits at most 300 s; devices still connecting by then appear in neither count.
        while (ready + failed < count && Clock::now() - t0 < std::chrono::seconds(300))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string line = std::to_string(ready.load()) + " " + std::to_string(failed.load()) + "\n";
        if (write(up[1], line.data(), line.size()) < 0)
            _exit(1);
        char c;
        // Blocks until the parent closes its end. Meanwhile the runner thread goes on reading,
        // which keeps the devices online.
        while (read(hold[0], &c, 1) > 0) {
        }
        // Leaves without unwinding: the runner is still inside io.run, and destroying a joinable
        // std::thread would terminate the process.
        _exit(0);
    }
    // The parent drops the child's ends; otherwise reading readyFd would never see end of file if
    // the child died before reporting.
    close(up[1]);
    close(hold[0]);
    readyFd = up[0];
    holdFd = hold[1];
    return pid;
}

// count is the number of completed setups, while failures counts pairs that stopped early.
struct SetupFigures {
    std::size_t count = 0;
    double perSecond = 0, p50 = 0, p99 = 0;
    int failures = 0;
};

// Pairs whose host is on node k and viewer on node k+1 (the same node when there is one).
SetupFigures runSetups(const std::vector<int>& ports, int setups, int parallel, int base) {
    asio::io_context io;
    // One list per pair, sized beforehand, because each coroutine holds a reference to its own
    // element.
    std::vector<std::vector<double>> lat(static_cast<std::size_t>(parallel));
    std::atomic<int> failures{0};
    // The division rounds down: 4000 setups over 64 pairs make 62 rounds each, 3968 in all. Every
    // pair runs at least one.
    int rounds = std::max(1, setups / parallel);
    auto t0 = Clock::now();
    for (int i = 0; i < parallel; ++i) {
        // With 3 nodes, pair 2 has its host on the third node and its viewer on the first.
        int hostPort = ports[static_cast<std::size_t>(i) % ports.size()];
        int viewerPort = ports[static_cast<std::size_t>(i + 1) % ports.size()];
        asio::co_spawn(io,
                       onePair(lat[static_cast<std::size_t>(i)], rounds, failures, 5000u + static_cast<unsigned>(i),
                               base + 2 * i, hostPort, viewerPort),
                       asio::detached);
    }
    io.run();
    // This time includes connecting the pairs, so it weighs on the rate but not on the latencies.
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> all;
    for (auto& v : lat)
        all.insert(all.end(), v.begin(), v.end());
    return {all.size(), static_cast<double>(all.size()) / seconds, percentile(all, 0.5), percentile(all, 0.99),
            failures.load()};
}

int cluster(int nodes, int devices, int setups, int parallel, int hold) {
    char dir[] = "/tmp/velmora-banc-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    // mkdtemp creates the directory for its owner alone; nobody needs to pass through it to reach
    // the database's files.
    chmod(dir, 0755);
    // The single-node SQLite figure first, on its own.
    int sqlitePort = freePort();
    pid_t single = startNode(sqlitePort, std::string(dir) + "/seul", "");
    SetupFigures ref = runSetups({sqlitePort}, setups, parallel, 0);
    std::printf("single node, SQLite: %zu setups, %.0f per second, p50 %.2f ms, p99 %.2f ms (%d pairs failed)\n",
                ref.count, ref.perSecond, ref.p50, ref.p99, ref.failures);
    // Stopped before the cluster starts, so that it takes no CPU from the nodes.
    stopServer(single);

    Postgres pg = startPostgres(dir);
    if (pg.pid <= 0) {
        std::fprintf(stderr, "PostgreSQL did not start; see %s/pg\n", dir);
        return 1;
    }
    std::string database = "postgresql://velmora@127.0.0.1:" + std::to_string(pg.port) + "/velmora";
    std::vector<int> ports;
    std::vector<pid_t> pids;
    // startNode waits for each node to answer before the next port is chosen, so freePort does not
    // hand out a port already in use. Data directories are separate; the database is common.
    for (int n = 0; n < nodes; ++n) {
        ports.push_back(freePort());
        pids.push_back(startNode(ports.back(), std::string(dir) + "/noeud" + std::to_string(n), database));
    }
    auto nodeCpu = [&] {
        double total = 0;
        for (pid_t p : pids)
            total += procStat(p).cpuSeconds;
        return total;
    };
    auto nodeRss = [&] {
        long total = 0;
        for (pid_t p : pids)
            total += procStat(p).rssKiB;
        return total;
    };
    // The baseline subtracted below, so that the figure per device leaves out what the nodes use
    // when empty.
    long idleRss = nodeRss();

    // Devices, 15000 per client process (the descriptor limit is 20000 here).
    constexpr int kPerChild = 15000;
    std::vector<pid_t> children;
    std::vector<int> readyFds, holdFds;
    auto t0 = Clock::now();
    // 20000 devices make two children, with 15000 and 5000. holdFds is passed before the new end
    // is added, so it holds just the earlier children's.
    for (int first = 0; first < devices; first += kPerChild) {
        int readyFd = -1, holdFd = -1;
        children.push_back(deviceChild(ports, first, std::min(kPerChild, devices - first), readyFd, holdFd, holdFds));
        readyFds.push_back(readyFd);
        holdFds.push_back(holdFd);
    }
    int ready = 0, failed = 0;
    // Each read blocks until that child reports, so the loop ends with the slowest. A child that
    // could not be created has descriptor -1 and adds nothing.
    for (int fd : readyFds) {
        char buf[64] = {};
        if (read(fd, buf, sizeof buf - 1) > 0) {
            int r = 0, f = 0;
            std::sscanf(buf, "%d %d", &r, &f);
            ready += r;
            failed += f;
        }
    }
    double connectSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    long rss = nodeRss();
    std::printf("%d nodes: devices online %d of %d (%d failed) in %.1f s; nodes' RSS %ld KiB in all (%.1f KiB per "
                "device)\n",
                nodes, ready, devices, failed, connectSeconds, rss,
                static_cast<double>(rss - idleRss) / std::max(1, ready));
    // CPU is read three times: c0 to c1 covers the quiet hold, c1 to c2 the setups.
    double c0 = nodeCpu(), d0 = postgresCpu(pg.pid);
    std::this_thread::sleep_for(std::chrono::seconds(hold));
    double c1 = nodeCpu(), d1 = postgresCpu(pg.pid);
    std::printf("held %d s: nodes' CPU %.2f s, database %.2f s\n", hold, c1 - c0, d1 - d0);

    long long s1 = statementsRun(pg);
    // Pair numbers start 10 past the held devices. As 8 devices share an address, no pair shares
    // one with a held device.
    SetupFigures cross = runSetups(ports, setups, parallel, devices + 10);
    double c2 = nodeCpu(), d2 = postgresCpu(pg.pid);
    long long s2 = statementsRun(pg);
    std::printf("%d nodes, PostgreSQL, host and viewer on different nodes: %zu setups, %.0f per second, p50 %.2f ms, "
                "p99 %.2f ms (%d pairs failed), %d devices online meanwhile\n",
                nodes, cross.count, cross.perSecond, cross.p50, cross.p99, cross.failures, ready);
    std::printf("cross-node p50 = %.2f x the single node's; database's share of CPU during setups %.0f%% (nodes %.2f "
                "s, database %.2f s)\n",
                ref.p50 > 0 ? cross.p50 / ref.p50 : 0.0, 100.0 * (d2 - d1) / std::max(1e-9, (c2 - c1) + (d2 - d1)),
                c2 - c1, d2 - d1);
    // Skipped when either reading failed (-1) or when no setup completed, which would divide by
    // zero.
    if (s1 >= 0 && s2 >= s1 && cross.count > 0)
        std::printf("database statements (round trips) per setup: %.1f (%lld in all, presence renewals included)\n",
                    static_cast<double>(s2 - s1) / static_cast<double>(cross.count), s2 - s1);

    // Closing these ends releases the children. The nodes stop next, and the database last, so it
    // is still there while they shut down.
    for (int fd : holdFds)
        close(fd);
    for (pid_t c : children)
        waitpid(c, nullptr, 0);
    for (pid_t p : pids)
        stopServer(p);
    stopPostgres(pg);
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "cluster") {
        int nodes = argc > 2 ? std::atoi(argv[2]) : 2;
        int devices = argc > 3 ? std::atoi(argv[3]) : 20000;
        int setups = argc > 4 ? std::atoi(argv[4]) : 4000;
        int parallel = argc > 5 ? std::atoi(argv[5]) : 64;
        int hold = argc > 6 ? std::atoi(argv[6]) : 10;
        return cluster(nodes, devices, setups, parallel, hold);
    }
    int devices = argc > 1 ? std::atoi(argv[1]) : 10000;
    int setups = argc > 2 ? std::atoi(argv[2]) : 2000;
    int parallel = argc > 3 ? std::atoi(argv[3]) : 32;
    int hold = argc > 4 ? std::atoi(argv[4]) : 30;
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    // A process may raise its soft limit to the hard one without privileges. This comes before
    // startServer because the server inherits it, and both sides need a descriptor per device.
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);

    char dir[] = "/tmp/velmora-banc-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    pid_t server = startServer(std::string(dir) + "/donnees");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    // The baseline for the memory per device printed in part 1.
    ProcStat idle = procStat(server);
    std::printf("server pid %d, idle RSS %ld KiB\n", server, idle.rssKiB);

    // 1. Many connected devices.
    {
        asio::io_context io;
        std::vector<std::unique_ptr<Device>> all;
        std::atomic<int> ready{0}, failed{0};
        std::mt19937_64 rng(42);
        auto t0 = Clock::now();
        for (int i = 0; i < devices; ++i) {
            all.push_back(std::make_unique<Device>(io));
            asio::co_spawn(
                io,
                [&, i, d = all.back().get()]() -> asio::awaitable<void> {
                    try {
                        co_await connectDevice(*d, rng, i);
                        ++ready;
                        // keep reading: pongs and pings are answered inside
                        for (;;)
                            co_await readJson(*d);
                    } catch (const std::exception&) {
                        // Once all devices have been online, a connection lost later is no longer
                        // counted as a failure to connect.
                        if (ready.load() < devices)
                            ++failed;
                    }
                },
                asio::detached);
        }
        std::thread runner([&] { io.run(); });
        // Stops waiting after 120 s, so a few stuck connections cannot hold up the run.
        while (ready + failed < devices && Clock::now() - t0 < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double connectSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Taken after the connections are made, so the CPU figure below covers only the hold.
        ProcStat before = procStat(server);
        std::printf("devices online: %d of %d (%d failed) in %.2f s; server RSS %ld KiB (%.1f KiB per device)\n",
                    ready.load(), devices, failed.load(), connectSeconds, before.rssKiB,
                    static_cast<double>(before.rssKiB - idle.rssKiB) / std::max(1, ready.load()));
        std::this_thread::sleep_for(std::chrono::seconds(hold));
        ProcStat after = procStat(server);
        std::printf("held %d s with pings: server CPU %.2f s (%.1f%% of one core), RSS %ld KiB\n", hold,
                    after.cpuSeconds - before.cpuSeconds, 100.0 * (after.cpuSeconds - before.cpuSeconds) / hold,
                    after.rssKiB);
        // stop makes run return although the coroutines are still waiting. The thread must be
        // joined before the devices are destroyed, because it may be using them; clearing the list
        // then closes their sockets.
        io.stop();
        runner.join();
        all.clear();
    }
    // Lets the server deal with all those disconnections before the setups are timed.
    std::this_thread::sleep_for(std::chrono::seconds(2));

    // 2. Session setups.
    {
        asio::io_context io;
        std::vector<std::vector<double>> lat(static_cast<std::size_t>(parallel));
        std::atomic<int> failures{0};
        int rounds = std::max(1, setups / parallel);
        ProcStat before = procStat(server);
        auto t0 = Clock::now();
        // Each pair takes two device numbers, beginning after those of part 1. Without port
        // arguments, both sides use gPort.
        for (int i = 0; i < parallel; ++i)
            asio::co_spawn(io,
                           onePair(lat[static_cast<std::size_t>(i)], rounds, failures, 1000u + static_cast<unsigned>(i),
                                   devices + 2 * i),
                           asio::detached);
        io.run();
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        ProcStat after = procStat(server);
        std::vector<double> all;
        for (auto& v : lat)
            all.insert(all.end(), v.begin(), v.end());
        std::printf("session setups: %zu in %.2f s = %.0f per second with %d in parallel (%d pairs failed)\n",
                    all.size(), seconds, static_cast<double>(all.size()) / seconds, parallel, failures.load());
        std::printf("setup latency: p50 %.2f ms, p99 %.2f ms; server CPU %.2f s, RSS %ld KiB\n", percentile(all, 0.50),
                    percentile(all, 0.99), after.cpuSeconds - before.cpuSeconds, after.rssKiB);
    }
    int status = stopServer(server);
    std::printf("server stopped with status %d\n", status);

    // 3. A viewer that never reads, on a fresh server: a heap left large by part 1 would hide what it holds.
    {
        // Also gives gPort a new value, which the stalled pair then connects to.
        server = startServer(std::string(dir) + "/seul");
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        asio::io_context io;
        Stalled stalled;
        asio::co_spawn(io, stalledViewer(server, stalled, devices + 2 * parallel), asio::detached);
        // Returns when stalledViewer has finished, so its results are complete when printed.
        io.run();
        std::printf("viewer that never reads: server RSS %ld KiB before the signals, %ld KiB after (%+ld KiB); %s\n",
                    stalled.rssBefore, stalled.rssAfter, stalled.rssAfter - stalled.rssBefore,
                    stalled.cut ? "cut off" : "still connected");
        stopServer(server);
    }
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 0;
}
