/*
 * Runs a connection from its first HTTP request to its end. serveHttp reads requests in a loop and
 * answers each through handleApi and writeReply, until keep-alive ends or an accepted upgrade
 * moves the stream into a WsPeer. From then on run reads messages and passes them to the hub,
 * while send queues text that a single write loop drains. Reader and writer share the queue and
 * the state flags without a lock, so they must run on the same thread.
 */
#pragma once

// One connection's HTTP requests and, after an upgrade at /ws, its WebSocket.
// A template over the stream: instantiated once for plain TCP (net_plain.cpp)
// and once for TLS (net_tls.cpp), in separate units to keep compiles light.

#include "server/api.h"
#include "server/context.h"
#include "server/log.h"
#include "server/net_includes.h"

#include <algorithm>
#include <deque>
#include <optional>

namespace velmora::server::detail {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// What may wait for a slow reader before it is cut off: more than a whole session set-up, far less
// than a reader that never reads could otherwise make the server hold.
constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;
// 131,072 bytes asked of the kernel per WebSocket, which comes on top of what may wait in the
// peer's own queue.
constexpr int kSocketBuffer = 128 * 1024;
constexpr const char* kServerName = "velmora-serveur";

// Must be owned by a shared_ptr, since run and the write loop each hold one to themselves. The
// peer therefore outlives whichever of the two ends first.
template <class Stream> class WsPeer : public Peer, public std::enable_shared_from_this<WsPeer<Stream>> {
public:
    WsPeer(Stream&& stream, Context& ctx, std::string address)
        : _ws(std::move(stream)), _ctx(ctx), _address(std::move(address)) {}

    asio::awaitable<void> run(http::request<http::string_body> request) {
        auto self = this->shared_from_this();
        try {
            // The HTTP loop left a deadline on the TCP stream. It has to go, or it would cut the
            // WebSocket in mid-session; the WebSocket's own timeouts take over.
            beast::get_lowest_layer(_ws).expires_never();
            websocket::stream_base::timeout timeouts{};
            timeouts.handshake_timeout = 30s;
            timeouts.idle_timeout = 60s; // the client pings every 25 s
            timeouts.keep_alive_pings = true;
            _ws.set_option(timeouts);
            _ws.set_option(websocket::stream_base::decorator(
                [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
            _ws.read_message_max(_ctx.config.maxFrame);
            // Checked before the handshake, so a refused peer is never announced to the hub and
            // needs no closed() call.
            if (_ctx.hub->unidentified() >= static_cast<std::size_t>(_ctx.config.maxUnidentified)) {
                _ctx.refusals.note("WebSocket refusée : trop de connexions sans hello", _address);
                co_return; // closed at once
            }
            // The kernel would otherwise grow its own buffer to megabytes for a reader that never reads.
            boost::system::error_code ec;
            beast::get_lowest_layer(_ws).socket().set_option(asio::socket_base::send_buffer_size(kSocketBuffer), ec);
            co_await _ws.async_accept(request, asio::use_awaitable);
        } catch (const std::exception&) {
            co_return;
        }
        // Comes after the handshake, so that the hub can send to the peer at once. Past this
        // point, an end of reading leads to the matching closed() below.
        _ctx.hub->opened(self);
        beast::flat_buffer buffer;
        try {
            for (;;) {
                co_await _ws.async_read(buffer, asio::use_awaitable);
                // Binary messages are read and dropped without an answer.
                if (_ws.got_text())
                    _ctx.hub->message(self, beast::buffers_to_string(buffer.data()));
                // async_read appends to the buffer, so without this the next message would arrive
                // glued to the previous one.
                buffer.consume(buffer.size());
            }
        } catch (const std::exception&) {
            // closed, timed out or a frame over the size limit
        }
        // Makes later sends do nothing and stops the write loop before its next message.
        _closed = true;
        if (_ctx.hub)
            _ctx.hub->closed(this);
    }

    void send(std::string text) override {
        if (_closed || _closing)
            return;
        // Counts the new text before queuing it. With 1,000,000 bytes waiting, a text of 50,000
        // makes 1,050,000, above 1,048,576, and cuts the connection; a sum of exactly 1,048,576
        // still passes.
        if (_queuedBytes + text.size() > kMaxQueuedBytes) {
            _ctx.refusals.note("connexion coupée : elle ne lit pas ce qu’on lui envoie", _address);
            _abort();
            return;
        }
        _queuedBytes += text.size();
        _queue.push_back(std::move(text));
        _pump();
    }

    // An orderly end: what is already queued is still written, then the close frame goes out.
    // Later sends are ignored. The pump is started even for an empty queue, because the write loop
    // is what sends the close frame.
    void close() override {
        if (_closed || _closing)
            return;
        _closing = true;
        _pump();
    }

    const std::string& address() const override { return _address; }

private:
    // Beast allows one write at a time on a WebSocket, so at most one loop runs. The flag is set
    // before the loop is spawned, so a second send in the meantime does not start another.
    void _pump() {
        if (_writing)
            return;
        _writing = true;
        asio::co_spawn(_ws.get_executor(), _writeLoop(this->shared_from_this()), asio::detached);
    }

    // The unused-looking parameter keeps the peer alive while a write is pending, even when run
    // has already returned.
    asio::awaitable<void> _writeLoop([[maybe_unused]] std::shared_ptr<WsPeer> self) {
        try {
            while (!_queue.empty() && !_closed) {
                // Moved out of the queue into this coroutine, so the bytes stay valid during the
                // write even if _abort clears the queue.
                std::string text = std::move(_queue.front());
                _queue.pop_front();
                _ws.text(true);
                co_await _ws.async_write(asio::buffer(text), asio::use_awaitable);
                // _abort may have reset the count to zero while this write was under way; the min
                // keeps the unsigned value from wrapping round to a huge one.
                _queuedBytes -= std::min(_queuedBytes, text.size());
            }
            if (_closing && !_closed) {
                // Set before waiting on the close handshake, so that nothing else is written
                // behind the close frame.
                _closed = true;
                co_await _ws.async_close(websocket::close_code::normal, asio::use_awaitable);
            }
        } catch (const std::exception&) {
            _abort();
        }
        // When the queue has run dry, nothing suspends between the last empty check and this line,
        // so no message can be queued and left without a loop.
        _writing = false;
    }

    // Cuts the connection without a close frame and drops what is queued. It does not tell the hub
    // itself: closing the socket makes the pending read in run fail, and run reports the end. This
    // way a send made by the hub does not call back into it. Calling it twice does no harm, as
    // socket errors are ignored.
    void _abort() {
        _closing = true;
        _queue.clear();
        _queuedBytes = 0;
        boost::system::error_code ec;
        beast::get_lowest_layer(_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(_ws).socket().close(ec);
    }

    websocket::stream<Stream> _ws;
    Context& _ctx;
    std::string _address;
    std::deque<std::string> _queue;
    std::size_t _queuedBytes = 0; // in the queue and in the write under way
    // `_closing` refuses new text but lets the queue drain; `_closed` also stops the draining.
    // `_writing` tells whether a write loop exists.
    bool _writing = false;
    bool _closing = false;
    bool _closed = false;
};

// The archive's response, or none when the file cannot be opened.
inline std::optional<http::response<http::file_body>> fileResponse(const http::request<http::string_body>& request,
                                                                   const std::string& path, bool keepAlive) {
    http::response<http::file_body> res;
    boost::system::error_code ec;
    // Opened before any header is written, so a failure can still become a 404.
    res.body().open(path.c_str(), beast::file_mode::scan, ec);
    if (ec)
        return std::nullopt;
    res.version(request.version());
    res.result(http::status::ok);
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "application/octet-stream");
    res.keep_alive(keepAlive);
    // Sets Content-Length from the size of the opened file, which a HEAD reply needs as well.
    res.prepare_payload();
    return res;
}

inline http::response<http::string_body> jsonResponse(const http::request<http::string_body>& request, HttpReply reply,
                                                      bool keepAlive) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), request.version()};
    res.set(http::field::server, kServerName);
    res.set(http::field::content_type, "application/json; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keepAlive);
    res.body() = std::move(reply.body);
    // Must run before the body is cleared for HEAD, so that Content-Length still gives the size a
    // GET would have had.
    res.prepare_payload();
    if (request.method() == http::verb::head)
        res.body().clear();
    return res;
}

template <class Stream>
asio::awaitable<void> writeReply(Stream& stream, const http::request<http::string_body>& request, HttpReply reply,
                                 bool& keepAlive) {
    // Tells the caller whether to read another request. The response carries the same choice, so a
    // caller that wants to end the connection turns keep-alive off in the request first.
    keepAlive = request.keep_alive();
    if (!reply.filePath.empty()) {
        if (auto res = fileResponse(request, reply.filePath, keepAlive)) {
            // An archive gets ten minutes to go out, where a JSON reply gets 30 seconds.
            beast::get_lowest_layer(stream).expires_after(std::chrono::minutes(10));
            if (request.method() == http::verb::head) {
                http::response_serializer<http::file_body> sr{*res};
                co_await http::async_write_header(stream, sr, asio::use_awaitable);
            } else {
                co_await http::async_write(stream, *res, asio::use_awaitable);
            }
            co_return;
        }
        reply = HttpReply{404, R"({"error":"not_found"})", {}}; // the file the route found cannot be opened
    }
    auto res = jsonResponse(request, std::move(reply), keepAlive);
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await http::async_write(stream, res, asio::use_awaitable);
}

// Browsers send an Origin; our clients never do. A web page must not turn its visitors into guessers.
inline bool fromWebPage(const http::request<http::string_body>& request) {
    // The presence of the header is enough; its value is not looked at, so "Origin: null" counts
    // too.
    return request.find(http::field::origin) != request.end();
}

// The slot lives in this coroutine's frame, so `address` stays valid and the place under the caps
// stays taken until the end, including the time spent as a WebSocket.
template <class Stream> asio::awaitable<void> serveHttp(Stream stream, Context& ctx, ConnectionSlot slot) {
    const std::string& address = slot.network();
    // Kept across requests, because a read may already take in the start of the next one.
    beast::flat_buffer buffer;
    try {
        for (;;) {
            // A parser serves for one message only, hence a new one each time round. A header over
            // 16 KiB or a body over 64 KiB makes the read throw, which ends the connection without
            // a reply.
            http::request_parser<http::string_body> parser;
            parser.header_limit(16 * 1024);
            parser.body_limit(64 * 1024);
            // Covers both the idle wait for the next request and the reading of it.
            beast::get_lowest_layer(stream).expires_after(60s);
            co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
            http::request<http::string_body> request = parser.release();
            bool toSignaling = false;
            if (websocket::is_upgrade(request)) {
                std::string target(request.target());
                // "/ws" and "/ws?x=1" match, "/wsx" does not. An upgrade to another path is
                // handled as an ordinary request.
                toSignaling = target == "/ws" || target.rfind("/ws?", 0) == 0;
            }
            if (toSignaling && !ctx.hub->storeReachable()) {
                // Without its store this node would answer wrongly: the device tries again, elsewhere.
                ctx.refusals.note("WebSocket refusée : la base est injoignable", address);
                HttpReply refused{503, R"({"error":"internal"})", {}};
                request.keep_alive(false);
                bool keepAlive = false;
                co_await writeReply(stream, request, std::move(refused), keepAlive);
                break;
            }
            if (toSignaling && !fromWebPage(request)) {
                auto peer = std::make_shared<WsPeer<Stream>>(std::move(stream), ctx, address);
                co_await peer->run(std::move(request));
                // Returns rather than breaks: the stream has been moved into the peer, so the
                // shutdown after the loop must not touch it.
                co_return;
            }
            HttpReply reply;
            if (toSignaling) {
                ctx.refusals.note("WebSocket refusée : ouverte par une page web", address);
                reply = HttpReply{403, R"({"error":"bad_request"})", {}};
                request.keep_alive(false);
            } else {
                reply = co_await handleApi(ctx, request, address);
            }
            bool keepAlive = false;
            co_await writeReply(stream, request, std::move(reply), keepAlive);
            if (!keepAlive)
                break;
        }
        boost::system::error_code ec;
        // Closes the sending side only after the last reply, which tells the client that no more
        // will come.
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ec);
    } catch (const std::exception&) {
        // the client went away, sent something unreadable, or was too slow
    }
}

} // namespace velmora::server::detail
