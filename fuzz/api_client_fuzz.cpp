// The server's HTTP replies into the API client. The first line chooses the
// call and the answer's status and content type ("<call> <status>
// <content-type>", "-" for none); the rest is the body, served by a scripted
// HTTP server on loopback.
//
// Whatever comes back, the call either answers or fails with an error the
// application knows how to show or log (AppException, TypeError,
// FormatError), never another kind.

#include "core/api_client.h"
#include "fuzz/support.h"
#include "tests/support/scripted_server.h"

#include <QNetworkAccessManager>

#include <charconv>
#include <cstdlib>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

struct World {
    test::ScriptedServer server;
    QNetworkAccessManager network;
};

World& world() {
    static World* w = new World; // lives as long as the process
    return *w;
}

QCoro::Task<> call(ApiClient& api, int which) {
    const QString token = QStringLiteral("jeton");
    switch (which % 11) {
    case 0:
        (void)co_await api.login(QStringLiteral("a@example.org"), QStringLiteral("mot de passe"));
        break;
    case 1:
        (void)co_await api.registerAccount(QStringLiteral("a@example.org"), QStringLiteral("mot de passe"));
        break;
    case 2:
        co_await api.logout(token);
        break;
    case 3: {
        const QList<RemoteDevice> devices = co_await api.devices(token);
        for (const RemoteDevice& device : devices)
            if (!(RemoteDevice::fromJson(device.toJson()).id == device.id))
                fuzz::fail("a device does not survive the offline cache:", device.id);
        break;
    }
    case 4:
        co_await api.renameDevice(token, QStringLiteral("appareil/../1"), QStringLiteral("Nom"));
        break;
    case 5:
        co_await api.removeDevice(token, QStringLiteral("appareil?1"));
        break;
    case 6:
        (void)co_await api.history(token);
        break;
    case 7:
        (void)co_await api.twoStepEnabled(token);
        break;
    case 8:
        (void)co_await api.setupTwoStep(token);
        break;
    case 9:
        (void)co_await api.enableTwoStep(token, QStringLiteral("123456"));
        break;
    default:
        co_await api.disableTwoStep(token, QStringLiteral("123456"));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    World& w = world();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t end = text.find('\n');
    const std::string_view head = text.substr(0, end);
    const std::string_view body = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    int which = 0, status = 200;
    std::string_view rest = head;
    auto next = [&rest]() {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        std::string_view word = rest.substr(0, rest.find(' '));
        rest.remove_prefix(word.size());
        return word;
    };
    const std::string_view first = next();
    std::from_chars(first.data(), first.data() + first.size(), which);
    const std::string_view second = next();
    std::from_chars(second.data(), second.data() + second.size(), status);
    if (status < 100 || status > 599)
        status = 200;
    const std::string_view type = next();

    test::ScriptedServer::Reply reply;
    reply.status = status;
    reply.body = fuzz::bytes(body);
    if (type == "-")
        reply.contentType = std::nullopt;
    else if (!type.empty())
        reply.contentType = fuzz::bytes(type);
    w.server.fallback = reply;

    ApiClient api(w.server.url(), 2s, &w.network);
    try {
        test::runTask(call(api, std::abs(which)), 20s);
    } catch (const AppException&) {
    } catch (const TypeError&) {
    } catch (const FormatError&) {
    } catch (const test::TaskTimeout&) {
        fuzz::fail("the call never ended");
    }
    // Any other exception escapes to libFuzzer, which reports it.
    // What the server holds of this input goes with it: kept state would make every input look
    // like a leak to the sanitizer, and each leak check costs a stop of the whole process.
    w.server.requests.clear();
    w.server.dropAll();
    fuzz::settle();
    return 0;
}
