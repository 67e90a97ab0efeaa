// https and wss on the same port, with a certificate made by the test.

#include "tests/support/rendezvous_server.h"

#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>

using namespace velmora::test;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// A self-signed certificate for 127.0.0.1, written as PEM files.
void writeCertificate(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity runs from a minute ago to an hour from now, so a certificate just made is never
    // seen as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // The returned name belongs to the certificate, so the entry is added in place and the pointer
    // must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    // Issuer equal to subject is what makes it self-signed. It has to be set before signing,
    // because the signature covers the names, the dates and the public key.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    std::FILE* f = std::fopen(certFile.c_str(), "wb");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(keyFile.c_str(), "wb");
    // No cipher and no passphrase: the key is written in the clear, so it can be loaded without a
    // prompt.
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

struct TlsServer {
    // The process id keeps test programs running side by side apart. Two of these alive in one
    // process would share the folder.
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("velmora-tls-" + std::to_string(getpid()));
    std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    std::unique_ptr<RendezvousServer> server;
    TlsServer() {
        std::filesystem::create_directories(dir);
        // The files must exist before the server is built, since it is given their paths as
        // arguments.
        writeCertificate(cert, key);
        RendezvousServer::Options options;
        options.tls = true;
        options.extraArgs = {"--tls-cert", cert, "--tls-key", key};
        server = std::make_unique<RendezvousServer>(options);
    }
    ~TlsServer() {
        // Members are destroyed only after this body, so without the reset the folder would
        // disappear under a live server.
        server.reset();
        std::filesystem::remove_all(dir);
    }
};

} // namespace

// TLS 1.2 is where renegotiation lives: each one is a full handshake that the client could ask for at will.
TEST(ServerTls, ClientRenegotiationIsRefused) {
    TlsServer tls;
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(tls.server->port())));
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Without this cap both ends could settle on TLS 1.3, where SSL_renegotiate fails and the
    // server would never be asked.
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL* ssl = SSL_new(ctx);
    // The descriptor still belongs to the socket: SSL_free leaves it open and the socket closes it
    // at the end of the test.
    SSL_set_fd(ssl, socket.native_handle());
    ASSERT_EQ(SSL_connect(ssl), 1);
    EXPECT_EQ(SSL_version(ssl), TLS1_2_VERSION);
    // This only schedules the renegotiation; the messages go out in SSL_do_handshake below.
    ASSERT_EQ(SSL_renegotiate(ssl), 1);
    EXPECT_NE(SSL_do_handshake(ssl), 1);
    EXPECT_EQ(SSL_renegotiate_pending(ssl), 1) << "the server took part in a new handshake";
    // OpenSSL keeps errors in a queue per thread. Entries left by the failed handshake could be
    // taken for the failure of a later call in this process.
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
}

TEST(ServerTls, HttpsAndWssOnOnePortAndPlainHttpIsNotServed) {
    TlsServer tls;
    RendezvousServer& server = *tls.server;
    const std::string& cert = tls.cert;
    // A search that may only start at position 0 is a "starts with" test.
    EXPECT_EQ(server.baseUrl().rfind("https://", 0), 0u);

    asio::io_context io;
    asio::ssl::context ssl(asio::ssl::context::tls_client);
    // Being self-signed, the certificate is its own trust anchor; with verify_peer the handshake
    // fails if the server presents one that does not chain to it.
    ssl.load_verify_file(cert);
    ssl.set_verify_mode(asio::ssl::verify_peer);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
    {
        beast::ssl_stream<beast::tcp_stream> stream(io, ssl);
        beast::get_lowest_layer(stream).connect(ep);
        stream.handshake(asio::ssl::stream_base::client);
        http::request<http::string_body> req{http::verb::get, "/api/update", 11};
        req.set(http::field::host, server.hostPort());
        http::write(stream, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(stream, buffer, res);
        // A 404 with the application's own JSON error shows that the request was decrypted, routed
        // and answered, which a bare connection failure could not.
        EXPECT_EQ(res.result_int(), 404u);
        EXPECT_EQ(nlohmann::json::parse(res.body())["error"], "no_update");
    }
    {
        beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ssl);
        beast::get_lowest_layer(ws).connect(ep);
        // The layers open from the bottom up: TCP, then TLS, then the WebSocket upgrade, each
        // needing the one below it.
        ws.next_layer().handshake(asio::ssl::stream_base::client);
        ws.handshake(server.hostPort(), "/ws");
        nlohmann::json hello = {{"type", "hello"},
                                {"deviceId", "tlsdevice0000000000001"},
                                {"deviceSecret", "0123456789abcdef0123456789abcdef0123456789a"},
                                {"name", "Chiffré"},
                                {"platform", "linux"}};
        ws.write(asio::buffer(hello.dump()));
        beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_EQ(nlohmann::json::parse(beast::buffers_to_string(buffer.data()))["type"], "welcome");
        ws.close(beast::websocket::close_code::normal);
    }
    {
        // Plain HTTP on the TLS port gets no answer.
        beast::tcp_stream plain(io);
        plain.connect(ep);
        http::request<http::string_body> req{http::verb::get, "/api/update", 11};
        req.set(http::field::host, server.hostPort());
        http::write(plain, req);
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        beast::error_code ec;
        // The write above can succeed, as it only hands bytes to the socket. The refusal shows up
        // on the read, and the error_code overload reports it instead of throwing.
        http::read(plain, buffer, res, ec);
        EXPECT_TRUE(ec);
    }
}
