#pragma once

// Real HTTP and WebSocket clients (Boost.Beast) for the server tests.

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

using Json = nlohmann::ordered_json;

struct HttpResult {
    int status = 0;
    Json body; // parsed object (discarded when the body was not JSON)
    std::string raw;
    std::string contentType;
};

// `source`: the loopback address the request comes from (127.0.0.x).
HttpResult httpRequest(int port, const std::string& method, const std::string& path,
                       const std::optional<Json>& body = std::nullopt, const std::string& token = {},
                       const std::string& source = "127.0.0.1");

struct HttpCall {
    std::string method, path;
    std::optional<Json> body;
    std::string source = "127.0.0.1";
};
// Opens a connection for each call, then sends them all at once; answers in call order.
std::vector<HttpResult> httpAtOnce(int port, const std::vector<HttpCall>& calls);

struct WsOptions {
    std::string source = "127.0.0.1";
    std::string origin;    // sent as the Origin header when set, as a browser would
    int receiveBuffer = 0; // SO_RCVBUF before connecting, when set
    bool reading = true;   // false: frames stay unread until resume()
};

// One WebSocket connection to /ws; frames are read on a thread of its own.
class WsClient {
public:
    explicit WsClient(int port, const WsOptions& options = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send(const Json& message);
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    // The next frame, or none after the time-out or once the connection ended.
    std::optional<Json> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The first frame of this type; frames of other types stay queued (throws on time-out).
    Json waitFor(const std::string& type, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when no frame of this type arrives within the time.
    bool quietAbout(const std::string& type, std::chrono::milliseconds timeout = std::chrono::milliseconds(300));
    // True once the server ended the connection (within the time).
    bool closed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void drop();   // ends the connection from this side without a close frame
    void resume(); // starts reading, for a client made with reading = false

private:
    void _read();
    void _write();

    boost::asio::io_context _io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _work;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> _ws{_io};
    boost::beast::flat_buffer _buffer;
    std::deque<std::pair<bool, std::string>> _out; // (text, payload)
    bool _writing = false;
    std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<Json> _in;
    bool _ended = false;
    std::thread _thread;
};

// A device identity as the application keeps it.
struct TestDevice {
    std::string id;
    std::string secret;
    std::string name;
    std::string platform = "linux";
    std::vector<std::string> macs;
    static TestDevice make(const std::string& name, const std::string& platform = "linux");
};

Json helloFor(const TestDevice& d, const std::string& token = {}, const std::string& sessionId = {});
// Connects, says hello and waits for welcome.
std::unique_ptr<WsClient> online(int port, const TestDevice& d, const std::string& token = {},
                                 const std::string& sessionId = {}, const WsOptions& options = {});
// Registers an account and answers its token.
std::string registerAccount(int port, const std::string& email, const std::string& password = "correct horse 1");

} // namespace velmora::test
