// The file-transfer protocol between two FileTransfers over a pair of
// in-memory channels (text and binary, in order), saving into a real folder
// with the real free-name logic; and against a scripted peer for the
// protocol's exact messages.

#include "session/file_transfer.h"

#include "base/async.h"
#include "base/errors.h"
#include "base/json.h"
#include "platform/local_files.h"
#include "tests/support/sample_files.h"
#include "tests/support/task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace velmora;
using namespace velmora::test;

namespace {

// A file of seeded random bytes at path.
QString makeFile(const QString& path, qint64 size, quint32 seed = 1) {
    // A hash is never empty, even for a file of 0 bytes, so an empty result means the write
    // failed. EXPECT is used because ASSERT cannot appear in a function that returns a value.
    EXPECT_FALSE(writeRandomFile(path, size, seed).isEmpty()) << qPrintable(path);
    return path;
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot);
}

// One side: its endpoint, what it showed and what it put on the channel.
struct Side {
    // The folders come before ft, which takes temp's path when built, and so they outlive it.
    QTemporaryDir temp;
    QTemporaryDir downloads;
    std::unique_ptr<FileTransfers> ft;
    QStringList notices;
    QStringList texts;
    int blocks = 0;
    qint64 blockBytes = 0;
    // The callback given to ft calls through this member each time, so a test can swap in a
    // failing save after construction.
    std::function<QCoro::Task<QString>(QString, QString)> save;

    Side() {
        save = [this](QString file, QString name) {
            return saveInto(downloads.path(), file, name, ReceivedFile::consume);
        };
        ft = std::make_unique<FileTransfers>([this](QString t) { notices << t; },
                                             [this](QString file, QString name) { return save(file, name); },
                                             temp.path());
    }
    // Parses every recorded text again and keeps those of one type, in the order they were sent.
    QList<Json> sent(const char* type) const {
        QList<Json> out;
        for (const QString& t : texts) {
            Json j = json::parseObject(t.toUtf8());
            if (j["type"] == type)
                out << j;
        }
        return out;
    }
    // Each file gets its own seed, so two files of the same size still differ. The "out-" prefix
    // exists only on disk; the announced name is put back afterwards.
    QList<OutgoingFile> files(const QStringList& names, qint64 size, quint32 seed = 7) {
        QStringList paths;
        for (const QString& n : names)
            paths << makeFile(temp.path() + "/out-" + n, size, seed++);
        QList<OutgoingFile> out = outgoingFiles(paths);
        for (int i = 0; i < out.size(); ++i)
            out[i].name = names[i];
        return out;
    }
    QStringList tempParts() const { return QDir(temp.path()).entryList({"reception-*"}, QDir::Files); }
};

// Two sides joined by in-memory channels; messages arrive in the order sent.
struct Link {
    Side a, b;
    // Holds every text from b, including a "refused" or "saved". Blocks from b still pass.
    bool holdToA = false; // keep b's messages to a (its acknowledgements) back
    QStringList heldToA;

    Link() {
        // Only the b-to-a direction is marked as one that can be held.
        join(a, b, false);
        join(b, a, true);
    }
    void join(Side& from, Side& to, bool toA) {
        // The pointer is fixed here, so a side's ft must not be replaced after joining. It also
        // serves as the timers' context, so messages still queued for a destroyed side are
        // dropped.
        FileTransfers* target = to.ft.get();
        from.ft->attach(
            [this, &from, target, toA](QString text) -> QCoro::Task<> {
                // Recorded even when held, so sent() tells what a side sent and not what arrived.
                from.texts << text;
                if (toA && holdToA)
                    heldToA << text;
                else
                    QTimer::singleShot(0, target, [target, text] { target->onText(text); });
                co_return;
            },
            [&from, target](QByteArray bytes) -> QCoro::Task<> {
                ++from.blocks;
                from.blockBytes += bytes.size();
                // Blocks take the same zero-delay timer as texts. Delivering either one directly
                // would let an "end" and its last block change places.
                QTimer::singleShot(0, target, [target, bytes] { target->onBytes(bytes); });
                co_return;
            });
    }
    // The flag is cleared first, so that replies sent from now on pass. The list is emptied before
    // the loop, so nothing added during delivery disturbs it. Held texts are handed over directly,
    // in order.
    void release() {
        holdToA = false;
        for (const QString& t : std::exchange(heldToA, {}))
            a.ft->onText(t);
    }
};

// A side whose messages go nowhere: the test plays the peer by hand.
struct Scripted : Side {
    Scripted() {
        ft->attach(
            [this](QString text) -> QCoro::Task<> {
                texts << text;
                co_return;
            },
            [this](QByteArray bytes) -> QCoro::Task<> {
                ++blocks;
                blockBytes += bytes.size();
                co_return;
            });
    }
};

QString msg(const char* json) {
    return QString::fromUtf8(json);
}

} // namespace

TEST(SafeFileName, NameTable) {
    struct Case {
        QString in, out;
    };
    // 195 letters and ".docx" make 200 characters. The cut takes from the base and keeps the
    // extension: 115 + 5 = 120.
    const QString longBase(200 - 5, QLatin1Char('n'));
    // Also 200 characters, but the part from the dot on is 13 long and is not kept as an
    // extension, so the name is simply cut to its first 120.
    const QString longThirteen = QString(187, QLatin1Char('m')) + QLatin1Char('.') + QString(12, QLatin1Char('e'));
    // The table also fixes the order of the steps. "../../etc/passwd" first becomes
    // ".._.._etc_passwd", then loses its leading dots. "con", 150 spaces and "x" is cut to 120,
    // trimmed to "con" and only then found to be a reserved device name, giving "_con". A check
    // made before the cut would miss it.
    const Case cases[] = {
        {"rapport.pdf", "rapport.pdf"},
        {"a/b:c.txt", "a_b_c.txt"},
        {"a\\b*c?d\"e<f>g|h.txt", "a_b_c_d_e_f_g_h.txt"},
        {QString("tab\there\x01.txt"), "tab_here_.txt"},
        {QString::fromUtf8("\u202Egpj.exe"), "_gpj.exe"},
        {QString::fromUtf8("x\u2066y\u2069z\u202Aw"), "x_y_z_w"},
        {"  ..nom.txt.. ", "nom.txt"},
        {"...", "fichier"},
        {" . . ", "fichier"},
        {"", "fichier"},
        {"..", "fichier"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/etc/passwd", "_etc_passwd"},
        {"con", "_con"},
        {"CON.txt", "_CON.txt"},
        {"Nul.tar.gz", "_Nul.tar.gz"},
        {"aux.", "_aux"},
        {"com1.log", "_com1.log"},
        {"LPT9", "_LPT9"},
        {"com10.log", "com10.log"},
        {"lpt12", "lpt12"},
        {"console.txt", "console.txt"},
        {longBase + ".docx", QString(115, QLatin1Char('n')) + ".docx"},
        {longThirteen, longThirteen.left(120)},
        {QString(130, QLatin1Char('z')), QString(120, QLatin1Char('z'))},
        {"." + QString(130, QLatin1Char('p')), QString(120, QLatin1Char('p'))},
        // A cut that ends on a dot or a space strips it, as anywhere else.
        {QString(119, QLatin1Char('a')) + ".b" + QString(20, QLatin1Char('c')), QString(119, QLatin1Char('a'))},
        {QString(118, QLatin1Char('a')) + " ." + QString(20, QLatin1Char('c')), QString(118, QLatin1Char('a'))},
        {"con" + QString(150, QLatin1Char(' ')) + "x", "_con"},
    };
    for (const Case& c : cases) {
        QString out = safeFileName(c.in);
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        EXPECT_LE(out.size(), 120);
        // Cleaning twice must equal cleaning once, or a name cleaned at two stages would change
        // between them.
        EXPECT_EQ(safeFileName(out), out) << "a safe name stays as it is";
    }
    EXPECT_EQ(safeFileName(longBase + ".docx").size(), 120);
    // A cut through a surrogate pair drops the whole character.
    QString emoji = QStringLiteral("a");
    // One letter and 70 emoji of two UTF-16 units each make 141 units. A cut at 120 would keep
    // half of the 60th emoji, so 1 + 59 × 2 = 119 remain.
    for (int i = 0; i < 70; ++i)
        emoji += QString::fromUtf8("\U0001F600");
    QString cut = safeFileName(emoji);
    EXPECT_EQ(cut.size(), 119);
    EXPECT_TRUE(cut.isValidUtf16());
}

TEST(TransferProgress, Fraction) {
    // An unknown total and a total of 0 both give no fraction, which also avoids dividing by zero.
    EXPECT_FALSE((TransferProgress{1, "a", std::nullopt, false, 5}).fraction());
    EXPECT_FALSE((TransferProgress{1, "a", 0, true, 0}).fraction());
    EXPECT_DOUBLE_EQ(*(TransferProgress{1, "a", 1000, true, 999}).fraction(), 0.999);
    // 20 of 10 bytes is capped at 1.0, as a peer can send more than it announced.
    EXPECT_DOUBLE_EQ(*(TransferProgress{1, "a", 10, false, 20}).fraction(), 1.0);
}

TEST(FileTransfers, HandshakeSetsPeerReadyOnBothSides) {
    Link l;
    EXPECT_FALSE(l.a.ft->peerReady());
    l.b.ft->greet();
    // A second greeting must not send a second hello. Side a is never told to greet: its one hello
    // is the answer to b's.
    l.b.ft->greet();
    ASSERT_TRUE(waitUntil([&] { return l.a.ft->peerReady() && l.b.ft->peerReady(); }));
    // Leaves time for a surplus hello to turn up before counting.
    spinFor(20ms);
    EXPECT_EQ(l.a.sent("hello").size(), 1);
    EXPECT_EQ(l.b.sent("hello").size(), 1);
}

TEST(FileTransfers, QueuedFilesArriveWholeIncludingAnEmptyOne) {
    Link l;
    const qint64 size = 2 * 1048576 + 123;
    auto files = l.a.files({"données.bin", "vide.txt"}, 0);
    // Both files were made empty above; the first is written again at the same path with its real
    // size, and its entry is replaced.
    files[0] = l.a.files({"données.bin"}, size)[0];
    l.a.ft->sendAll(files);
    EXPECT_EQ(l.a.ft->pendingCount(), 1) << "the first one is already on its way";
    // Waits for the notices and for the sender to be idle, so that the checks on its final state
    // below do not race.
    ASSERT_TRUE(waitUntil([&] { return l.a.notices.size() == 2 && !l.a.ft->sending(); }));

    EXPECT_EQ(l.a.notices, (QStringList{"« données.bin » a été envoyé.", "« vide.txt » a été envoyé."}));
    EXPECT_EQ(l.b.notices,
              (QStringList{"« données.bin » reçu dans Téléchargements.", "« vide.txt » reçu dans Téléchargements."}));
    EXPECT_EQ(sha256Of(l.b.downloads.path() + "/données.bin"), sha256Of(l.a.temp.path() + "/out-données.bin"));
    EXPECT_EQ(QFileInfo(l.b.downloads.path() + "/vide.txt").size(), 0);
    EXPECT_EQ(QFileInfo::exists(l.b.downloads.path() + "/vide.txt"), true);

    auto starts = l.a.sent("start");
    ASSERT_EQ(starts.size(), 2);
    // Comparing the serialized text pins the order of the keys as well as their values.
    EXPECT_EQ(starts[0].dump(), R"({"type":"start","id":1,"name":"données.bin","size":2097275})");
    EXPECT_EQ(starts[1].dump(), R"({"type":"start","id":2,"name":"vide.txt","size":0})");
    auto ends = l.a.sent("end");
    ASSERT_EQ(ends.size(), 2);
    EXPECT_EQ(ends[0].dump(), R"({"type":"end","id":1,"size":2097275})");
    EXPECT_EQ(ends[1].dump(), R"({"type":"end","id":2,"size":0})");
    EXPECT_EQ(l.a.blocks, 33) << "32 full blocks and the rest, none for the empty file";
    auto acks = l.b.sent("received");
    // One acknowledgement per block and none for the empty file. The size in each is a running
    // total, so the last one equals the whole file.
    ASSERT_EQ(acks.size(), 33);
    EXPECT_EQ(acks.last().dump(), R"({"type":"received","id":1,"size":2097275})");
    EXPECT_EQ(l.b.sent("saved").size(), 2);
    EXPECT_TRUE(l.b.tempParts().isEmpty());
    EXPECT_FALSE(l.a.ft->outgoing());
    EXPECT_FALSE(l.b.ft->incoming());
}

TEST(FileTransfers, SeventeenthBlockWaitsForAnAcknowledgementOfThisFile) {
    Scripted s;
    // 3 MiB are 48 blocks, far more than the window of 16.
    s.ft->sendAll(s.files({"gros.bin"}, 3 * 1048576));
    spinFor(50ms);
    EXPECT_EQ(s.blocks, 16);
    // Acknowledgements and verdicts for another id are ignored.
    s.ft->onText(msg(R"({"type":"received","id":2,"size":65536})"));
    s.ft->onText(msg(R"({"type":"received","id":"1","size":65536})"));
    s.ft->onText(msg(R"({"type":"received","id":1,"size":65536.0})")); // a size counts only as an integer literal
    s.ft->onText(msg(R"({"type":"refused","id":2})"));
    s.ft->onText(msg(R"({"type":"saved","id":null})"));
    spinFor(30ms);
    EXPECT_EQ(s.blocks, 16);
    // Acknowledging 65536 bytes frees exactly one place, so one more block goes out and the sender
    // stops again.
    s.ft->onText(msg(R"({"type":"received","id":1,"size":65536})"));
    ASSERT_TRUE(waitUntil([&] { return s.blocks == 17; }));
    spinFor(30ms);
    EXPECT_EQ(s.blocks, 17);
    // Sender progress counts acknowledged bytes, not sent ones: 17 blocks have left, but only 1 of
    // 48 is confirmed.
    EXPECT_EQ(s.ft->outgoing()->transferred, 65536);
    EXPECT_DOUBLE_EQ(*s.ft->outgoing()->fraction(), 1.0 / 48);

    // Cancel while waiting: "abort", never "end", no notice.
    s.ft->cancel(*s.ft->outgoing());
    ASSERT_TRUE(waitUntil([&] { return !s.ft->outgoing(); }));
    EXPECT_EQ(s.sent("abort").size(), 1);
    EXPECT_EQ(s.sent("abort")[0].dump(), R"({"type":"abort","id":1})");
    EXPECT_TRUE(s.sent("end").isEmpty());
    EXPECT_TRUE(s.notices.isEmpty());
}

TEST(FileTransfers, CancelWhileWaitingReachesTheReceiver) {
    Link l;
    l.holdToA = true;
    l.a.ft->sendAll(l.a.files({"annulé.bin"}, 3 * 1048576));
    ASSERT_TRUE(waitUntil([&] { return l.b.ft->incoming() && l.b.ft->incoming()->transferred == 1048576; }));
    ASSERT_EQ(l.b.tempParts().size(), 1);
    l.a.ft->cancel(*l.a.ft->outgoing());
    ASSERT_TRUE(waitUntil([&] { return !l.b.ft->incoming(); }));
    EXPECT_EQ(l.b.notices, QStringList{"L’envoi de « annulé.bin » a été annulé."});
    EXPECT_TRUE(l.b.tempParts().isEmpty());
    EXPECT_TRUE(entries(l.b.downloads.path()).isEmpty());
    EXPECT_TRUE(l.a.sent("end").isEmpty());
    EXPECT_TRUE(l.a.notices.isEmpty());
    // The 16 held acknowledgements now reach a sender that has already given the file up; they
    // must neither revive it nor cause an answer.
    l.release();
    spinFor(30ms);
    EXPECT_FALSE(l.a.ft->outgoing());
    EXPECT_TRUE(l.b.sent("refused").isEmpty());
}

TEST(FileTransfers, ReceiverCancelRefusesAndStopsTheSender) {
    Link l;
    // Parks the sender at a full window, so the file is certain to be unfinished when the receiver
    // cancels.
    l.holdToA = true;
    l.a.ft->sendAll(l.a.files({"refusé.bin"}, 3 * 1048576));
    ASSERT_TRUE(waitUntil([&] { return l.b.ft->incoming() && l.b.ft->incoming()->transferred == 1048576; }));
    l.b.ft->cancel(*l.b.ft->incoming());
    ASSERT_TRUE(waitUntil([&] { return !l.b.ft->incoming(); }));
    // The refusal was held as well, behind the acknowledgements, so the sender learns of it only
    // now.
    l.release();
    ASSERT_TRUE(waitUntil([&] { return !l.a.ft->outgoing(); }));
    EXPECT_EQ(l.b.sent("refused").at(0).dump(), R"({"type":"refused","id":1})");
    EXPECT_EQ(l.a.notices, QStringList{"L’autre appareil n’a pas reçu « refusé.bin »."});
    EXPECT_TRUE(l.b.notices.isEmpty());
    EXPECT_TRUE(l.b.tempParts().isEmpty());
    EXPECT_TRUE(l.a.sent("end").isEmpty());
    // The acknowledgements released ahead of the refusal may let one more block out, hence 17 and
    // not 16.
    EXPECT_LE(l.a.blocks, 17);
}

TEST(FileTransfers, SizeMismatchIsRefused) {
    struct Case {
        const char* what;
        QList<QByteArray> blocks;
        const char* end;
    };
    // In the first case 5 bytes arrive where "start" and "end" both say 10. In the second, 11
    // arrive and "end" agrees, but "start" announced 10. Checking against only one of the two
    // messages would let one of these cases through.
    const Case cases[] = {
        {"fewer bytes than the end says", {"12345"}, R"({"type":"end","id":1,"size":10})"},
        {"more bytes than announced, end agreeing with them",
         {"12345678", "901"},
         R"({"type":"end","id":1,"size":11})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scripted s;
        s.ft->onText(msg(R"({"type":"start","id":1,"name":"court.txt","size":10})"));
        for (const QByteArray& b : c.blocks)
            s.ft->onBytes(b);
        s.ft->onText(msg(c.end));
        ASSERT_TRUE(waitUntil([&] { return !s.sent("refused").isEmpty(); }));
        // Gives a wrong "saved" after the refusal time to appear.
        spinFor(20ms);
        EXPECT_EQ(s.sent("refused")[0].dump(), R"({"type":"refused","id":1})");
        EXPECT_EQ(s.notices, QStringList{"« court.txt » n’a pas pu être enregistré."});
        EXPECT_TRUE(s.tempParts().isEmpty());
        EXPECT_TRUE(entries(s.downloads.path()).isEmpty());
        EXPECT_TRUE(s.sent("saved").isEmpty());
    }
}

// A sender that ignores the acknowledgements, while this side's own acknowledgements
// are held up in the channel: the blocks waiting for the chain stay within a window
// and one block, then the file is refused and the rest of it dropped on arrival.
TEST(FileTransfers, ReceiverHoldsTheSenderToTheWindow) {
    Scripted s;
    bool holdAcks = true;
    // Replaces the senders that Scripted attached with ones that can stall.
    s.ft->attach(
        [&](QString text) -> QCoro::Task<> {
            s.texts << text;
            // The text is recorded before the wait, so acks() counts acknowledgements begun, not
            // delivered. A stalled one keeps the blocks behind it from being processed.
            while (holdAcks && text.contains(QLatin1String("\"received\"")))
                co_await delay(2ms);
        },
        [](QByteArray) -> QCoro::Task<> { co_return; });
    const QByteArray block(FileTransfers::blockSize, 'b');
    auto acks = [&] { return s.sent("received").size(); };

    // At the edge: one block being acknowledged, a window and one block queued behind it.
    s.ft->onText(msg(R"({"type":"start","id":1,"name":"gros.bin","size":4194304})"));
    // 18 blocks: the first is stuck in its acknowledgement and 17 wait behind it, which is the
    // window of 16 plus one.
    for (int i = 0; i < 18; ++i)
        s.ft->onBytes(block);
    spinFor(20ms);
    holdAcks = false;
    ASSERT_TRUE(waitUntil([&] { return acks() == 18; }));
    spinFor(20ms);
    EXPECT_TRUE(s.sent("refused").isEmpty());
    // Nothing was lost while waiting: 18 × 65536 = 1179648 bytes are accounted for.
    EXPECT_EQ(s.ft->incoming()->transferred, 18 * FileTransfers::blockSize);

    // One block more than that: refused, once, and what follows is never written.
    holdAcks = true;
    // Again 18 fit, one being acknowledged and 17 queued. The 19th breaks the limit, and the other
    // 11 are dropped.
    for (int i = 0; i < 30; ++i)
        s.ft->onBytes(block);
    spinFor(20ms);
    holdAcks = false;
    ASSERT_TRUE(waitUntil([&] { return !s.sent("refused").isEmpty(); }));
    s.ft->onBytes(block);
    s.ft->onText(msg(R"({"type":"end","id":1,"size":3145728})"));
    spinFor(30ms);
    // 18 from the first round and 18 from the second. Blocks taken before the limit broke are
    // still acknowledged; the later ones are not.
    EXPECT_EQ(acks(), 36);
    EXPECT_EQ(s.sent("refused"), QList<Json>{json::parseObject(R"({"type":"refused","id":1})")});
    EXPECT_EQ(s.notices, QStringList{"« gros.bin » n’a pas pu être enregistré."});
    EXPECT_TRUE(s.tempParts().isEmpty());
    EXPECT_FALSE(s.ft->incoming());

    // The next file is received as usual.
    s.ft->onText(msg(R"({"type":"start","id":2,"name":"petit.txt","size":2})"));
    s.ft->onBytes("ok");
    s.ft->onText(msg(R"({"type":"end","id":2,"size":2})"));
    ASSERT_TRUE(waitUntil([&] { return !s.sent("saved").isEmpty(); }));
    EXPECT_EQ(entries(s.downloads.path()), QStringList{"petit.txt"});
}

TEST(FileTransfers, FileLargerThanTheFreeSpaceIsRefusedBeforeAnyWrite) {
    Scripted s;
    const qint64 free = QStorageInfo(s.temp.path()).bytesAvailable();
    ASSERT_GT(free, 0);
    Json start = json::parseObject(R"({"type":"start","id":3,"name":"énorme.iso"})");
    // The extra 1 GiB keeps the file too large even if other programs free some space during the
    // test.
    start["size"] = free + (qint64(1) << 30);
    s.ft->onText(QString::fromUtf8(json::dump(start)));
    // The sender may have blocks under way before it hears the refusal; this one must be dropped
    // without an acknowledgement.
    s.ft->onBytes("abc");
    ASSERT_TRUE(waitUntil([&] { return !s.sent("refused").isEmpty(); }));
    spinFor(20ms);
    EXPECT_EQ(s.sent("refused")[0].dump(), R"({"type":"refused","id":3})");
    EXPECT_EQ(s.notices, QStringList{"« énorme.iso » n’a pas pu être enregistré."});
    EXPECT_TRUE(s.sent("received").isEmpty());
    EXPECT_TRUE(s.tempParts().isEmpty());
    EXPECT_FALSE(s.ft->incoming());
}

TEST(FileTransfers, SaveOrWriteFailureIsRefusedAndCleansUp) {
    Scripted s;
    s.save = [](QString, QString) -> QCoro::Task<QString> {
        throw FileSystemError(QStringLiteral("Téléchargements"), QString());
        // Not reached, but the co_return makes this lambda a coroutine, so the exception travels
        // in the task instead of leaving the call at once.
        co_return QString();
    };
    s.ft->onText(msg(R"({"type":"start","id":4,"name":"a.txt","size":3})"));
    s.ft->onBytes("abc");
    s.ft->onText(msg(R"({"type":"end","id":4,"size":3})"));
    ASSERT_TRUE(waitUntil([&] { return !s.sent("refused").isEmpty(); }));
    EXPECT_EQ(s.notices, QStringList{"« a.txt » n’a pas pu être enregistré."});
    EXPECT_TRUE(s.tempParts().isEmpty());

    // A temporary folder that cannot take the file.
    FileTransfers broken([&](QString t) { s.notices << t; }, s.save, s.temp.path() + "/absent");
    QStringList texts;
    broken.attach(
        [&](QString t) -> QCoro::Task<> {
            texts << t;
            co_return;
        },
        [](QByteArray) -> QCoro::Task<> { co_return; });
    broken.onText(msg(R"({"type":"start","id":1,"name":"b.txt","size":3})"));
    broken.onBytes("abc");
    ASSERT_TRUE(waitUntil([&] { return texts.size() == 1; }));
    spinFor(20ms);
    EXPECT_EQ(texts, QStringList{R"({"type":"refused","id":1})"}) << "the block after it finds no file";
}

TEST(FileTransfers, IncomingEdgeCases) {
    Scripted s;
    // A block and an "end" with no file in progress are ignored: there is nothing to refuse.
    s.ft->onBytes("orphan");
    s.ft->onText(msg(R"({"type":"end","id":1,"size":6})"));
    // A null size means that the total is unknown. The file is accepted, but its progress has no
    // fraction.
    s.ft->onText(msg(R"({"type":"start","id":1,"name":"premier.txt","size":null})"));
    s.ft->onBytes("xx");
    ASSERT_TRUE(waitUntil([&] { return s.sent("received").size() == 1; }));
    EXPECT_FALSE(s.ft->incoming()->fraction());
    // Read now, because temporaryFile() follows the current file and the next "start" replaces it.
    QString firstPart = s.ft->temporaryFile();
    EXPECT_TRUE(QFileInfo::exists(firstPart));
    EXPECT_EQ(QFileInfo(firstPart).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0)
        << "received content is for this user only";
    // A second start drops the first without a word.
    s.ft->onText(msg(R"({"type":"start","id":2,"name":"../second.txt","size":3})"));
    // A late "end" and "abort" for the first id must not finish or cancel the second file.
    s.ft->onText(msg(R"({"type":"end","id":1,"size":2})"));
    s.ft->onText(msg(R"({"type":"abort","id":1})"));
    s.ft->onBytes("abc");
    s.ft->onText(msg(R"({"type":"end","id":2,"size":3})"));
    ASSERT_TRUE(waitUntil([&] { return !s.sent("saved").isEmpty(); }));
    EXPECT_FALSE(QFileInfo::exists(firstPart));
    EXPECT_TRUE(s.sent("refused").isEmpty());
    EXPECT_EQ(s.sent("saved")[0].dump(), R"({"type":"saved","id":2})");
    // "../second.txt" turns into ".._second.txt" and then loses its leading dots, so it stays in
    // the folder.
    EXPECT_EQ(entries(s.downloads.path()), QStringList{"_second.txt"});
    EXPECT_EQ(s.notices, QStringList{"« _second.txt » reçu dans Téléchargements."});
    EXPECT_EQ(s.sent("received").size(), 2) << "the orphan block was dropped";

    // Malformed messages change nothing and send nothing.
    qsizetype before = s.texts.size();
    // Broken JSON, wrong top-level types, and ids, names or sizes of the wrong kind, including a
    // string id and a fractional one.
    for (const char* t : {"", "nope", "[]", "{}", R"({"type":1})", R"({"type":"start","id":"1","name":"x"})",
                          R"({"type":"start","id":1,"name":5})", R"({"type":"end","id":1.5})",
                          R"({"type":"received","id":1,"size":"big"})", R"({"type":"weird"})"})
        s.ft->onText(QString::fromUtf8(t));
    spinFor(30ms);
    EXPECT_EQ(s.texts.size(), before);
    EXPECT_FALSE(s.ft->incoming());
    EXPECT_TRUE(s.tempParts().isEmpty());
}

TEST(FileTransfers, ReadErrorAbortsThatFileAndTheQueueGoesOn) {
    Link l;
    auto files = l.a.files({"illisible.bin", "suivant.bin"}, 1000);
    // A null device stands for a file that can no longer be opened when its turn comes.
    files[0].open = [] { return std::unique_ptr<QIODevice>(); };
    l.a.ft->sendAll(files);
    ASSERT_TRUE(waitUntil([&] { return l.a.notices.size() == 2 && !l.a.ft->sending(); }));
    EXPECT_EQ(l.a.notices, (QStringList{"« illisible.bin » n’a pas pu être envoyé.", "« suivant.bin » a été envoyé."}));
    EXPECT_EQ(l.a.sent("abort").at(0).dump(), R"({"type":"abort","id":1})");
    // The receiver can name the file, so "start" had already gone out; that is why an "abort" has
    // to follow it.
    EXPECT_EQ(l.b.notices.at(0), QStringLiteral("L’envoi de « illisible.bin » a été annulé."));
    EXPECT_EQ(entries(l.b.downloads.path()), QStringList{"suivant.bin"});
}

TEST(FileTransfers, BothDirectionsAtOnce) {
    Link l;
    l.a.ft->sendAll(l.a.files({"vers-b.bin"}, 3 * 1048576 + 1, 11));
    l.b.ft->sendAll(l.b.files({"vers-a.bin"}, 2 * 1048576 + 7, 23));
    ASSERT_TRUE(waitUntil([&] { return !l.a.ft->sending() && !l.b.ft->sending(); }, 20s));
    EXPECT_EQ(sha256Of(l.b.downloads.path() + "/vers-b.bin"), sha256Of(l.a.temp.path() + "/out-vers-b.bin"));
    EXPECT_EQ(sha256Of(l.a.downloads.path() + "/vers-a.bin"), sha256Of(l.b.temp.path() + "/out-vers-a.bin"));
    // Sorted because the sending and receiving notices can come in either order.
    QStringList notices = l.a.notices;
    notices.sort();
    EXPECT_EQ(notices, (QStringList{"« vers-a.bin » reçu dans Téléchargements.", "« vers-b.bin » a été envoyé."}));
}

TEST(FileTransfers, CloseWhileQueuedDropsTheQueueAndTellsOnlyTheFileInProgress) {
    Link l;
    l.holdToA = true;
    l.a.ft->sendAll(l.a.files({"un.bin", "deux.bin", "trois.bin"}, 2 * 1048576));
    ASSERT_TRUE(waitUntil([&] { return l.b.ft->incoming() && l.b.ft->incoming()->transferred == 1048576; }));
    // The acknowledgements are still held, so closing must finish without waiting for the other
    // side.
    runTask(l.a.ft->close());
    EXPECT_EQ(l.a.notices, QStringList{"Envoi de « un.bin » interrompu."});
    EXPECT_EQ(l.a.ft->pendingCount(), 0);
    // Each side reports its own interruption when it is closed; b's notice comes from this call.
    runTask(l.b.ft->close());
    EXPECT_EQ(l.b.notices, QStringList{"Réception de « un.bin » interrompue."});
    EXPECT_TRUE(l.b.tempParts().isEmpty());
    // Acknowledgements that arrive after closing must not restart the first file or start the
    // next.
    l.release();
    spinFor(50ms);
    EXPECT_EQ(l.a.sent("start").size(), 1);
    EXPECT_FALSE(l.a.ft->outgoing());
    EXPECT_EQ(l.a.notices.size(), 1);
    // Closed: nothing more is queued or sent.
    l.a.ft->sendAll(l.a.files({"après.bin"}, 10));
    spinFor(20ms);
    EXPECT_EQ(l.a.sent("start").size(), 1);
}

TEST(FileTransfers, DestroyedMidTransferLeavesNoTemporaryFile) {
    Link l;
    l.holdToA = true;
    l.a.ft->sendAll(l.a.files({"x.bin"}, 2 * 1048576));
    ASSERT_TRUE(waitUntil([&] { return l.b.ft->incoming() && l.b.ft->incoming()->transferred == 1048576; }));
    ASSERT_EQ(l.b.tempParts().size(), 1);
    // Destroyed without close(): the destructor alone has to remove the unfinished file.
    l.b.ft.reset();
    EXPECT_TRUE(l.b.tempParts().isEmpty());
    l.holdToA = false;
    l.a.ft.reset();
    // Runs the timers still pending. Their context objects are gone, so they must be discarded and
    // not call into freed memory.
    spinFor(20ms);
}

TEST(FileTransfers, RandomMessagesNeverEscapeTheFoldersOrLeaveTemporaryFiles) {
    Scripted s;
    // A fixed seed makes every run send the same sequence, so a failure can be repeated.
    QRandomGenerator gen(2024);
    const char* names[] = {"a.txt", "../x", "/etc/y", "CON", "\u202Eexe.txt", "..", "", "d\\e:f"};
    const char* types[] = {"start", "end", "abort", "received", "saved", "refused", "hello", "bogus"};
    for (int i = 0; i < 3000; ++i) {
        // Three in ten messages are blocks of 1 to 299 bytes, whether or not a file is in
        // progress.
        const int kind = gen.bounded(10);
        if (kind < 3) {
            s.ft->onBytes(QByteArray(gen.bounded(1, 300), 'z'));
            continue;
        }
        Json m = Json::object();
        m["type"] = types[gen.bounded(8)];
        // The id is a number from 0 to 3, a string, null or absent, each one time in four. So few
        // numbers make ids repeat and sometimes match the current file.
        switch (gen.bounded(4)) {
        case 0:
            m["id"] = gen.bounded(4);
            break;
        case 1:
            m["id"] = "1";
            break;
        case 2:
            m["id"] = nullptr;
            break;
        default:
            break;
        }
        // Half the messages carry no size; the others have a number below 600 or a string, equally
        // often.
        if (gen.bounded(2))
            m["size"] = gen.bounded(2) ? Json(gen.bounded(600)) : Json("x");
        if (gen.bounded(2))
            m["name"] = names[gen.bounded(8)];
        // Often a well-formed end for the file in progress, so saving is exercised too.
        if (m["type"] == "end" && s.ft->incoming() && gen.bounded(2)) {
            m["id"] = s.ft->incoming()->id;
            m["size"] = s.ft->incoming()->transferred;
        }
        s.ft->onText(QString::fromUtf8(json::dump(m)));
        // The event loop runs only after every hundredth step, so messages also pile up and are
        // handled in bursts.
        if (i % 100 == 0)
            spinFor(1ms);
    }
    spinFor(50ms);
    // These three show that the random run really received, refused and saved files, so the checks
    // below are not passing on nothing.
    EXPECT_GT(s.sent("received").size(), 0);
    EXPECT_GT(s.sent("refused").size(), 0);
    EXPECT_GT(s.sent("saved").size(), 0);
    // A file may still be in progress here and rightly have its temporary file, so the folder is
    // checked only after closing.
    runTask(s.ft->close());
    EXPECT_TRUE(s.tempParts().isEmpty());
    // tempParts() lists files only; this also catches a folder with that prefix.
    EXPECT_EQ(QDir(s.temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).filter("reception-").size(), 0);
    // Whatever was saved sits directly in the Downloads folder.
    for (const QFileInfo& f : QDir(s.downloads.path()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        EXPECT_TRUE(f.isFile()) << f.fileName().toStdString();
        EXPECT_EQ(f.absolutePath(), QDir(s.downloads.path()).absolutePath());
    }
    // "../x" taken literally would have landed here, beside the Downloads folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(s.downloads.path()).dir().filePath("x")));
}
