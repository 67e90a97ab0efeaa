// File transfer (and the control greeting) over real data channels between
// two PeerSessions on loopback: real webrtcbin peers, ICE on 127.0.0.1,
// files saved into a real folder. A tap between each FileTransfers and its
// channel records what goes out and, where a test says so, holds the
// receiver's acknowledgements back or makes the sender lie about a size.

#include "session/file_transfer.h"

#include "base/json.h"
#include "platform/local_files.h"
#include "session/peer_session.h"
#include "session/session_controls.h"
#include "tests/support/recording_host.h"
#include "tests/support/sample_files.h"
#include "tests/support/task.h"
#include "webrtc/webrtc.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// 200 MiB takes about 20 s on 2 cores in the sanitizer build; a slower
// machine can set VELMORA_TRANSFER_TEST_MIB lower (it stays many windows'
// worth). Throughput itself is measured in bench/files.
qint64 largeSize() {
    // A missing, unreadable, zero or negative setting falls back to 200. The extra 4321 bytes make
    // the last block a short one: 200 MiB gives 3200 full blocks of 65536 and one of 4321.
    bool ok = false;
    qint64 mib = qEnvironmentVariableIntValue("VELMORA_TRANSFER_TEST_MIB", &ok);
    return (ok && mib > 0 ? mib : 200) * 1048576 + 4321;
}

// Sits between a FileTransfers and its channel.
class Tap : public TransferEndpoint {
public:
    explicit Tap(FileTransfers& inner) : _inner(inner) {}
    QStringList texts;
    // Held acknowledgements are dropped, not queued: clearing the flag does not send them later.
    // They still appear in texts.
    bool holdAcks = false;
    // Added to the size in each outgoing "end"; 0 leaves the message untouched.
    qint64 endSizeLie = 0;

    // Only the text path is diverted through _out. Blocks go straight to the channel and are not
    // recorded.
    void attach(TextSender sendText, BytesSender sendBytes) override {
        _send = std::move(sendText);
        _inner.attach([this](QString text) { return _out(std::move(text)); }, std::move(sendBytes));
    }
    void onText(const QString& text) override { _inner.onText(text); }
    void onBytes(const QByteArray& bytes) override { _inner.onBytes(bytes); }
    void greet() override { _inner.greet(); }
    QCoro::Task<> close() override { co_await _inner.close(); }

    // Matches the start of the serialized message, so it depends on "type" being the first key and
    // on there being no spaces. The closing quote keeps one type from matching a longer one.
    int count(const char* type) const {
        return static_cast<int>(texts.filter(QStringLiteral("{\"type\":\"%1\"").arg(QLatin1String(type))).size());
    }

private:
    QCoro::Task<> _out(QString text) {
        // Recorded before anything is held or altered, so texts shows what the inner FileTransfers
        // meant to send.
        texts << text;
        // Returning normally looks like a finished send to the receiver, which carries on while
        // the sender hears nothing.
        if (holdAcks && text.startsWith(QLatin1String("{\"type\":\"received\"")))
            co_return;
        if (endSizeLie && text.startsWith(QLatin1String("{\"type\":\"end\""))) {
            Json j = json::parseObject(text.toUtf8());
            j["size"] = j["size"].get<qint64>() + endSizeLie;
            text = QString::fromUtf8(json::dump(j));
        }
        co_await _send(text);
    }

    FileTransfers& _inner;
    TextSender _send;
};

struct Side {
    // Declared before files, which takes temp's path when it is built; the folders are therefore
    // also removed after it is gone.
    QTemporaryDir temp, downloads;
    RecordingHost facade;
    QStringList notices;
    FileTransfers files;
    Tap tap;
    std::unique_ptr<SessionControls> controls;
    // Declared last and so destroyed first, because the session is given plain pointers to the
    // controls and the tap.
    std::unique_ptr<PeerSession> peer;

    explicit Side(bool host)
        : files([this](QString t) { notices << t; },
                [this](QString file, QString name) {
                    return saveInto(downloads.path(), file, name, ReceivedFile::consume);
                },
                temp.path()),
          tap(files) {
        SessionControls::Config config;
        config.isHost = host;
        config.accountSession = true;
        controls = std::make_unique<SessionControls>(&facade, config);
    }
    // The file on disk gets an "out-" prefix while the transfer announces the plain name. The
    // prefix also keeps it out of parts(), which looks in the same folder.
    QList<OutgoingFile> file(const QString& name, qint64 size, quint32 seed, QByteArray* hash = nullptr) {
        const QString path = temp.path() + "/out-" + name;
        QByteArray h = writeRandomFile(path, size, seed);
        if (hash)
            *hash = h;
        QList<OutgoingFile> out = outgoingFiles({path});
        out[0].name = name;
        return out;
    }
    // Content being received sits in the temp folder as "reception-*", so an empty list means that
    // nothing was left behind.
    QStringList parts() const { return QDir(temp.path()).entryList({"reception-*"}, QDir::Files); }
};

class FileTransferPeers : public ::testing::Test {
protected:
    // Runs once, before any fixture and hence any PeerSession exists.
    static void SetUpTestSuite() {
        webrtc::initialize({.zeroPlayoutDelay = true});
        webrtc::setLocalAddresses({QStringLiteral("127.0.0.1")});
    }

    void SetUp() override {
        for (Side* s : {&host, &viewer}) {
            Side* other = s == &host ? &viewer : &host;
            PeerSessionOptions o;
            o.controls = s->controls.get();
            o.transfers = &s->tap;
            o.isHost = s == &host;
            o.onFailed = [this] { failed = true; };
            o.onSignal = [other](const Json& payload) {
                // Delivery waits for the next turn of the event loop, so a peer is not re-entered
                // from inside its own signal. With the receiving peer as context, the call is
                // dropped if that peer is destroyed first.
                QTimer::singleShot(0, other->peer.get(), [other, payload] { other->peer->handleSignal(payload); });
            };
            s->peer = std::make_unique<PeerSession>(std::move(o));
        }
        // Neither session starts until both exist, since onSignal looks up the other side's peer.
        runTask(viewer.peer->start(Json::array()));
        runTask(host.peer->start(Json::array()));
        // A fatal failure here skips the test body, so no test runs without an open channel.
        ASSERT_TRUE(waitUntil([&] { return host.files.peerReady() && viewer.files.peerReady(); }, 20s))
            << "the files channel did not open";
    }

    void TearDown() override {
        // Checked after closing, so a failure reported while the sessions shut down counts too.
        closeBoth();
        EXPECT_FALSE(failed);
    }

    // Sessions already closed are skipped, which lets a test close them itself before TearDown
    // does so again.
    void closeBoth() {
        if (host.peer && !host.peer->closed())
            runTask(host.peer->close());
        if (viewer.peer && !viewer.peer->closed())
            runTask(viewer.peer->close());
    }

    Side host{true};
    Side viewer{false};
    bool failed = false;
};

} // namespace

TEST_F(FileTransferPeers, EmptyAndLargeFilesArriveWithTheSameSha256) {
    QByteArray hash;
    const qint64 size = largeSize();
    auto files = viewer.file("vide.txt", 0, 1);
    files += viewer.file("gros fichier.bin", size, 2, &hash);
    QElapsedTimer clock;
    clock.start();
    viewer.files.sendAll(files);
    // The host's files and notices are checked below without another wait, so this also relies on
    // the sender announcing success only once the other side has saved.
    ASSERT_TRUE(waitUntil([&] { return viewer.notices.size() == 2; }, 240s));
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("%lld bytes in %.2f s: %.1f MB/s\n", static_cast<long long>(size), seconds, size / seconds / 1e6);

    EXPECT_EQ(viewer.notices, (QStringList{"« vide.txt » a été envoyé.", "« gros fichier.bin » a été envoyé."}));
    EXPECT_EQ(host.notices, (QStringList{"« vide.txt » reçu dans Téléchargements.",
                                         "« gros fichier.bin » reçu dans Téléchargements."}));
    EXPECT_TRUE(QFileInfo::exists(host.downloads.path() + "/vide.txt"));
    EXPECT_EQ(QFileInfo(host.downloads.path() + "/vide.txt").size(), 0);
    EXPECT_EQ(sha256Of(host.downloads.path() + "/gros fichier.bin"), hash);
    EXPECT_TRUE(host.parts().isEmpty());
    // Rounded-up division: at the default size, 209719521 bytes make 3201 blocks, each
    // acknowledged once. The empty file adds none.
    EXPECT_EQ(host.tap.count("received"), (size + 65535) / 65536);
}

TEST_F(FileTransferPeers, SeventeenthBlockWaitsThenCancelReachesTheReceiver) {
    host.tap.holdAcks = true;
    viewer.files.sendAll(viewer.file("attente.bin", 4 * 1048576, 3));
    // 1048576 bytes are 16 blocks of 65536, the most that may be under way without an
    // acknowledgement.
    ASSERT_TRUE(waitUntil([&] { return host.files.incoming() && host.files.incoming()->transferred == 1048576; }));
    // That no further block comes cannot be waited for, so time is given for a wrong one to
    // arrive.
    spinFor(300ms);
    EXPECT_EQ(host.files.incoming()->transferred, 1048576) << "16 blocks, then the sender waits";
    EXPECT_EQ(host.parts().size(), 1);

    viewer.files.cancel(*viewer.files.outgoing());
    ASSERT_TRUE(waitUntil([&] { return !host.files.incoming() && !viewer.files.outgoing(); }));
    EXPECT_EQ(host.notices, QStringList{"L’envoi de « attente.bin » a été annulé."});
    EXPECT_TRUE(host.parts().isEmpty());
    EXPECT_TRUE(QDir(host.downloads.path()).isEmpty());
    EXPECT_EQ(viewer.tap.count("abort"), 1);
    EXPECT_EQ(viewer.tap.count("end"), 0);
    EXPECT_TRUE(viewer.notices.isEmpty());
}

TEST_F(FileTransferPeers, SizeMismatchIsRefused) {
    // The blocks and "start" stay honest: 300000 bytes arrive and "end" claims 300001.
    viewer.tap.endSizeLie = 1;
    viewer.files.sendAll(viewer.file("menteur.bin", 300000, 4));
    ASSERT_TRUE(waitUntil([&] { return !viewer.notices.isEmpty(); }));
    EXPECT_EQ(viewer.notices, QStringList{"L’autre appareil n’a pas reçu « menteur.bin »."});
    EXPECT_EQ(host.notices, QStringList{"« menteur.bin » n’a pas pu être enregistré."});
    EXPECT_EQ(host.tap.count("refused"), 1);
    EXPECT_TRUE(host.parts().isEmpty());
    EXPECT_TRUE(QDir(host.downloads.path()).isEmpty());
}

TEST_F(FileTransferPeers, BothDirectionsAtOnce) {
    QByteArray toHost, toViewer;
    // Different sizes and seeds make a mix-up between the directions show in the hashes, and the
    // odd bytes give each a short last block.
    viewer.files.sendAll(viewer.file("vers-hôte.bin", 5 * 1048576 + 3, 5, &toHost));
    host.files.sendAll(host.file("vers-client.bin", 4 * 1048576 + 9, 6, &toViewer));
    ASSERT_TRUE(waitUntil([&] { return viewer.notices.size() == 2 && host.notices.size() == 2; }, 60s));
    EXPECT_EQ(sha256Of(host.downloads.path() + "/vers-hôte.bin"), toHost);
    EXPECT_EQ(sha256Of(viewer.downloads.path() + "/vers-client.bin"), toViewer);
    // Each side has one notice for sending and one for receiving, in no fixed order.
    EXPECT_TRUE(viewer.notices.contains("« vers-hôte.bin » a été envoyé."));
    EXPECT_TRUE(viewer.notices.contains("« vers-client.bin » reçu dans Téléchargements."));
}

TEST_F(FileTransferPeers, CloseWhileQueuedTellsOnlyTheFileInProgress) {
    host.tap.holdAcks = true;
    auto files = viewer.file("un.bin", 2 * 1048576, 7);
    files += viewer.file("deux.bin", 1000, 8);
    files += viewer.file("trois.bin", 1000, 9);
    viewer.files.sendAll(files);
    // With the acknowledgements held, the first file stops halfway through its 2 MiB, which keeps
    // the other two in the queue.
    ASSERT_TRUE(waitUntil([&] { return host.files.incoming() && host.files.incoming()->transferred == 1048576; }));
    EXPECT_EQ(viewer.files.pendingCount(), 2);
    closeBoth();
    EXPECT_EQ(viewer.notices, QStringList{"Envoi de « un.bin » interrompu."});
    EXPECT_EQ(host.notices, QStringList{"Réception de « un.bin » interrompue."});
    EXPECT_TRUE(host.parts().isEmpty());
    EXPECT_TRUE(QDir(host.downloads.path()).isEmpty());
    // The queued files were never announced, which is why neither side mentions them.
    EXPECT_EQ(viewer.tap.count("start"), 1);
}

TEST_F(FileTransferPeers, ControlGreetingOverTheRealChannel) {
    // The recording host stands in for the OS behind the host's controls.
    ASSERT_TRUE(waitUntil([&] { return viewer.controls->power(); }));
    EXPECT_EQ(viewer.controls->screens().size(), 1);
    EXPECT_EQ(viewer.controls->privacy(), false);
    EXPECT_TRUE(viewer.controls->clipboard());
    runTask(viewer.controls->runPowerAction(PowerAction::lock));
    // The request is made on the viewer, but the proof is on the host, where exactly one call must
    // reach the recorded facade.
    ASSERT_TRUE(waitUntil([&] { return host.facade.count("runPowerAction lock") == 1; }));
}
