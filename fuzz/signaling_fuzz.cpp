// The server's signaling frames into a running AppController. The frames of
// the input (one a line) reach it over a loopback WebSocket, as from
// velmora-serveur; "session.start" and "signal" frames are only read (they
// would build a real WebRTC peer for each input), every other frame is
// handled; the magic packets a "wake" asks for are built, never sent. A last "code" frame tells when the controller has
// taken them all.

#include "core/app_controller.h"
#include "core/incoming_messages.h"
#include "core/settings.h"
#include "core/wake_on_lan.h"
#include "fuzz/support.h"
#include "tests/support/recording_host.h"

#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

struct World {
    QWebSocketServer server{QStringLiteral("fuzz"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> peer;
    test::RecordingHost host;
    std::unique_ptr<Settings> settings;
    qint64 round = 0;

    World() {
        if (!server.listen(QHostAddress::LocalHost))
            fuzz::fail("cannot listen on loopback");
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket* socket = server.nextPendingConnection()) {
                socket->setParent(&server);
                peer = socket;
            }
        });
        host.stamp = 1;
        settings = test::runTask(Settings::load(host));
        test::runTask(settings->setServer(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()))));
        test::runTask(settings->setAccount(QStringLiteral("jeton"), QStringLiteral("a@example.org")));
        test::runTask(settings->setAutoAccept(true));
    }
};

World& world() {
    static World* w = [] {
        auto* made = new World; // lives as long as the process
        // Its facade's folder goes at the replay driver's quick exit.
        std::at_quick_exit([] { QDir(world().host.supportFolder).removeRecursively(); });
        return made;
    }();
    return *w;
}

// Reads the frames the harness does not hand over, as the controller would.
void readOnly(const Json& message, const std::string& type) {
    try {
        if (type == "session.start")
            (void)signaling::SessionStartMessage::read(message);
        else
            (void)signaling::SignalMessage::read(message);
    } catch (const TypeError&) {
    }
}

} // namespace

namespace {

// Not in the extern "C" entry itself: GCC 12 gives coroutine lambdas in such a function clashing names.
int fuzzOne(const std::uint8_t* data, std::size_t size) {
    fuzz::ensureApplication();
    World& w = world();
    const auto input = fuzz::lines(data, size);
    if (input.size() > 32)
        return 0;
    QStringList frames;
    for (std::string_view line : input) {
        try {
            Json message = json::parseObject(fuzz::bytes(line));
            auto type = message.find("type");
            if (type != message.end() && type->is_string() && (*type == "session.start" || *type == "signal")) {
                readOnly(message, type->get<std::string>());
                continue;
            }
        } catch (const FormatError&) {
        }
        frames << fuzz::utf8(line);
    }

    AppControllerOptions options;
    options.signaling.backoffUnit = 10ms;
    options.apiTimeout = 200ms;
    // The packets are built as the real sender builds them, never sent.
    options.wake = [](QStringList macs) -> QCoro::Task<> {
        for (const QString& mac : macs) {
            try {
                if (magicPacket(mac).size() != 102)
                    fuzz::fail("a magic packet of another size for", mac);
            } catch (const MacFormatError&) {
            }
        }
        co_return;
    };
    options.updateInterval = std::chrono::hours(24);
    {
        w.peer = nullptr;
        AppController controller(*w.settings, w.host, {}, options);
        if (!test::waitUntil([&] { return w.peer && w.peer->state() == QAbstractSocket::ConnectedState; }, 5s))
            fuzz::fail("the controller never connected");
        QPointer<QWebSocket> peer = w.peer;
        for (const QString& frame : frames)
            peer->sendTextMessage(frame);
        const QString nonce = QStringLiteral("fin-%1").arg(++w.round);
        Json last = Json::object();
        last["type"] = "code";
        last["code"] = nonce.toStdString();
        last["permanent"] = false;
        last["expiresAt"] = QDateTime::currentMSecsSinceEpoch() + 3600000;
        peer->sendTextMessage(QString::fromUtf8(json::dump(last)));
        // A frame may end the connection (the controller then reconnects and the mark is lost): not a fault.
        test::waitUntil([&] { return controller.code() == nonce || !peer; }, 1s);
        fuzz::settle();
        if (peer) {
            peer->abort();
            peer->deleteLater(); // nothing of this input stays (kept state costs a leak check per input)
        }
    }
    fuzz::settle();
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzOne(data, size);
}
