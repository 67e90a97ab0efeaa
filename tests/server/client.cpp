/*
 * Drives the server under test over real loopback sockets, with blocking HTTP calls and a
 * WebSocket client that does its traffic on a background thread. The HTTP helpers share one path:
 * connect from a chosen address, build the request, write it, read one answer. In the WebSocket
 * client, a read loop on the io thread parses frames into a queue guarded by a mutex, and the test
 * thread takes them out through blocking waits. Sends go the other way, posted to the io thread so
 * that the socket and the outgoing queue need no lock. The device helpers at the end build on
 * these to log in a device or register an account.
 */
#include "tests/server/client.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace velmora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Binding to port 0 fixes the source address but leaves the port to the system. The receive buffer
// is set before connecting because TCP settles its window scaling during the handshake.
void connectFrom(tcp::socket& socket, int port, const std::string& source, int receiveBuffer = 0) {
    socket.open(tcp::v4());
    if (receiveBuffer > 0)
        socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
}

http::request<http::string_body> makeRequest(const std::string& method, const std::string& path,
                                             const std::optional<Json>& body, const std::string& token) {
    http::request<http::string_body> req{http::string_to_verb(method), path, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!token.empty())
        req.set(http::field::authorization, "Bearer " + token);
    if (body) {
        req.set(http::field::content_type, "text/plain; charset=utf-8");
        req.body() = body->dump();
    }
    // Derives Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    return req;
}

HttpResult readResult(beast::tcp_stream& stream) {
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser);
    auto res = parser.release();
    HttpResult out;
    out.status = static_cast<int>(res.result_int());
    out.raw = res.body();
    out.contentType = std::string(res[http::field::content_type]);
    // With exceptions turned off, a body that isn't JSON gives a discarded value, so callers test
    // is_object() before looking up keys.
    out.body = Json::parse(out.raw, nullptr, false);
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    return out;
}

} // namespace

HttpResult httpRequest(int port, const std::string& method, const std::string& path, const std::optional<Json>& body,
                       const std::string& token, const std::string& source) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(15));
    connectFrom(stream.socket(), port, source);
    http::write(stream, makeRequest(method, path, body, token));
    return readResult(stream);
}

std::vector<HttpResult> httpAtOnce(int port, const std::vector<HttpCall>& calls) {
    asio::io_context io;
    std::vector<std::unique_ptr<beast::tcp_stream>> streams;
    for (const auto& call : calls) {
        streams.push_back(std::make_unique<beast::tcp_stream>(io));
        connectFrom(streams.back()->socket(), port, call.source);
    }
    std::vector<http::request<http::string_body>> requests;
    for (const auto& call : calls)
        requests.push_back(makeRequest(call.method, call.path, call.body, {}));
    // Connections and requests are all ready by now, so nothing but the writes themselves
    // separates one request from the next. Answers are then read in call order; one that comes
    // early waits in its own socket.
    for (std::size_t i = 0; i < calls.size(); ++i)
        http::write(*streams[i], requests[i]);
    std::vector<HttpResult> out;
    for (auto& stream : streams) {
        stream->expires_after(std::chrono::seconds(60));
        out.push_back(readResult(*stream));
    }
    return out;
}

WsClient::WsClient(int port, const WsOptions& options) {
    connectFrom(_ws.next_layer(), port, options.source, options.receiveBuffer);
    if (!options.origin.empty())
        _ws.set_option(beast::websocket::stream_base::decorator(
            [origin = options.origin](beast::websocket::request_type& req) { req.set(http::field::origin, origin); }));
    // The handshake blocks on the calling thread, before the io thread exists. The Origin
    // decorator must be in place by then, and a handshake that throws leaves no thread to join.
    _ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    if (options.reading)
        _read();
    // Keeps run() from returning while no operation is pending, as with reading = false before
    // resume().
    _work.emplace(asio::make_work_guard(_io));
    _thread = std::thread([this] { _io.run(); });
}

// Call it once, and only on a client made with reading = false: a second read loop would put two
// reads on the stream at the same time, which Beast forbids.
void WsClient::resume() {
    asio::post(_io, [this] { _read(); });
}

// The io thread runs the posted steps in order: closing the socket makes a pending read finish
// with an error, then releasing the work guard lets run() return. The join comes before the
// members those handlers use are destroyed.
WsClient::~WsClient() {
    drop();
    asio::post(_io, [this] { _work.reset(); });
    if (_thread.joinable())
        _thread.join();
}

// Keeps one read outstanding by starting the next from the handler. An error marks the connection
// ended, wakes the waiters and stops the loop.
void WsClient::_read() {
    _ws.async_read(_buffer, [this](beast::error_code ec, std::size_t) {
        if (ec) {
            std::lock_guard lock(_mutex);
            _ended = true;
            _cv.notify_all();
            return;
        }
        Json j = Json::parse(beast::buffers_to_string(_buffer.data()), nullptr, false);
        // async_read appends to the buffer, so without this the next frame would be parsed
        // together with this one.
        _buffer.consume(_buffer.size());
        {
            std::lock_guard lock(_mutex);
            _in.push_back(std::move(j));
            _cv.notify_all();
        }
        _read();
    });
}

// Beast allows one write at a time, so _writing holds later frames in _out until the handler calls
// back here. Runs on the io thread only.
void WsClient::_write() {
    if (_writing || _out.empty())
        return;
    _writing = true;
    // The handler shares ownership of the frame, which keeps the payload alive until the write
    // completes.
    auto frame = std::make_shared<std::pair<bool, std::string>>(std::move(_out.front()));
    _out.pop_front();
    _ws.text(frame->first);
    _ws.async_write(asio::buffer(frame->second), [this, frame](beast::error_code, std::size_t) {
        _writing = false;
        _write();
    });
}

void WsClient::sendText(const std::string& text) {
    asio::post(_io, [this, text] {
        _out.emplace_back(true, text);
        _write();
    });
}

void WsClient::sendBinary(const std::string& bytes) {
    asio::post(_io, [this, bytes] {
        _out.emplace_back(false, bytes);
        _write();
    });
}

void WsClient::send(const Json& message) {
    sendText(message.dump());
}

std::optional<Json> WsClient::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    _cv.wait_for(lock, timeout, [this] { return !_in.empty() || _ended; });
    // Tests the queue rather than _ended, so frames received before the connection ended are still
    // handed out.
    if (_in.empty())
        return std::nullopt;
    Json j = std::move(_in.front());
    _in.pop_front();
    return j;
}

Json WsClient::waitFor(const std::string& type, std::chrono::milliseconds timeout) {
    // Frames of other types stay queued, in order, for later waits.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(_mutex);
    for (;;) {
        for (auto it = _in.begin(); it != _in.end(); ++it) {
            if (it->is_object() && it->value("type", "") == type) {
                Json found = std::move(*it);
                _in.erase(it);
                return found;
            }
        }
        // The wait wakes for a change in queue length, not for a non-empty queue: frames of other
        // types stay in it and would otherwise make the loop spin.
        std::size_t seen = _in.size();
        if (_ended || !_cv.wait_until(lock, deadline, [&] { return _ended || _in.size() != seen; })) {
            std::string queued;
            for (const auto& j : _in)
                queued += j.dump() + " ";
            throw std::runtime_error("no '" + type + "' frame; queued: " + queued);
        }
    }
}

// Takes out every frame until the time is up, even after a match, and puts them all back, the
// matching ones included. Frames already queued at the call count too.
bool WsClient::quietAbout(const std::string& type, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::deque<Json> kept;
    bool quiet = true;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        auto m = next(left);
        if (!m)
            break;
        if (m->is_object() && m->value("type", "") == type)
            quiet = false;
        kept.push_back(*m);
    }
    std::lock_guard lock(_mutex);
    // Pushing to the front in reverse restores the order: with A, B kept and C arrived since, B
    // then A go in, giving A, B, C.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it)
        _in.push_front(*it);
    return quiet;
}

// Only the read loop sets _ended, so a client that isn't reading waits out the time here.
bool WsClient::closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(_mutex);
    return _cv.wait_for(lock, timeout, [this] { return _ended; });
}

void WsClient::drop() {
    asio::post(_io, [this] {
        beast::error_code ec;
        _ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        _ws.next_layer().close(ec);
    });
}

namespace {
std::string randomUrl(int bytes) {
    std::string raw(static_cast<std::size_t>(bytes), '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The alphabet has 64 characters and 256 is a multiple of 64, so the mask favours none. Byte
    // 65 gives 65 & 63 = 1, hence 'B'.
    for (unsigned char c : raw)
        out.push_back(alphabet[c & 63]);
    return out;
}
} // namespace

TestDevice TestDevice::make(const std::string& name, const std::string& platform) {
    // At 6 bits a character, the id carries 132 bits and the secret 258.
    return TestDevice{randomUrl(22), randomUrl(43), name, platform, {}};
}

// Empty optional values are left out of the message, not sent as empty strings. Passing a
// sessionId is how a device rejoins its running session on a new connection.
Json helloFor(const TestDevice& d, const std::string& token, const std::string& sessionId) {
    Json m;
    m["type"] = "hello";
    m["deviceId"] = d.id;
    m["deviceSecret"] = d.secret;
    m["name"] = d.name;
    m["platform"] = d.platform;
    if (!token.empty())
        m["token"] = token;
    if (!d.macs.empty())
        m["macs"] = d.macs;
    if (!sessionId.empty())
        m["sessionId"] = sessionId;
    return m;
}

std::unique_ptr<WsClient> online(int port, const TestDevice& d, const std::string& token, const std::string& sessionId,
                                 const WsOptions& options) {
    auto c = std::make_unique<WsClient>(port, options);
    c->send(helloFor(d, token, sessionId));
    // Throws when no welcome comes within the default wait; frames that arrived ahead of it stay
    // queued for the caller.
    c->waitFor("welcome");
    return c;
}

std::string registerAccount(int port, const std::string& email, const std::string& password) {
    Json body;
    body["email"] = email;
    body["password"] = password;
    auto r = httpRequest(port, "POST", "/api/register", body);
    if (r.status != 200 || !r.body.is_object() || !r.body.contains("token"))
        throw std::runtime_error("register failed: " + r.raw);
    return r.body["token"].get<std::string>();
}

} // namespace velmora::test
