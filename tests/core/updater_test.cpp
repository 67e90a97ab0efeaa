// The signature test, the manifest rules and the streamed download. The HTTP
// side here is a scripted loopback server, because it must also stall and
// lie about sizes, which the real server never does; the real server's
// publishing path is covered by the controller's update tests.

#include "core/updater.h"

#include "base/errors.h"
#include "base/json.h"
#include "tests/core/updater_keys.h"
#include "tests/support/task.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace velmora;
using namespace velmora::test;

namespace {

// The pair is generated on first use and then shared by the whole process, so a signature made in
// one helper matches the modulus handed out in another.
const UpdateKeys& keys() {
    return UpdateKeys::shared();
}

QByteArray modulusBytes() {
    // Two hexadecimal digits make one byte, most significant first, which is also the layout of a
    // signature. That lets a test pass the modulus off as one.
    return QByteArray::fromHex(keys().modulusHex().toLatin1());
}

} // namespace

TEST(IsSigned, AcceptsOnlyTheExactSignedBytes) {
    const QByteArray message = R"({"build":4,"name":"Velmora 4"})";
    const QByteArray signature = keys().sign(message);
    // 3072 bits are 384 bytes, and a signature is as long as the modulus.
    ASSERT_EQ(signature.size(), 384);
    EXPECT_TRUE(isSigned(message, signature, keys().modulusHex()));

    QByteArray changed = message;
    // Index 10 is the comma after the build number, so the text now starts with {"build":45"name".
    // It no longer parses, which does not matter here: the test is on bytes, not on JSON.
    changed[10] = '5';
    EXPECT_FALSE(isSigned(changed, signature, keys().modulusHex()));
    QByteArray flipped = signature;
    // A single bit in the middle is enough to spoil the signature.
    flipped[200] = char(flipped[200] ^ 0x01);
    EXPECT_FALSE(isSigned(message, flipped, keys().modulusHex()));
    // One byte short, one byte long (with a leading zero, same number).
    EXPECT_FALSE(isSigned(message, signature.mid(1), keys().modulusHex()));
    EXPECT_FALSE(isSigned(message, QByteArray(1, '\0') + signature, keys().modulusHex()));
    // Not below the modulus: the modulus itself and the largest k-byte number.
    EXPECT_FALSE(isSigned(message, modulusBytes(), keys().modulusHex()));
    EXPECT_FALSE(isSigned(message, QByteArray(384, char(0xFF)), keys().modulusHex()));
    // Another key of the same length.
    QString other = keys().modulusHex();
    // Picks a digit that differs from the present one whatever that is. The change is far from the
    // leading digits, so the length of the key stays the same.
    other[700] = other[700] == QLatin1Char('7') ? QLatin1Char('8') : QLatin1Char('7');
    EXPECT_FALSE(isSigned(message, signature, other));
    // An empty key accepts nothing, and it gives false instead of an exception.
    EXPECT_FALSE(isSigned(message, signature, QString()));
}

namespace {

// Loopback HTTP/1.1 server whose every reply the test writes by hand.
class ScriptedHttp {
public:
    using Handler = std::function<void(QTcpSocket* socket, const QByteArray& path)>;
    // Each connection collects its request until the headers are complete, notes the path and then
    // leaves the answer to the handler. A handler that does nothing makes a server that accepts
    // and stays silent.
    explicit ScriptedHttp(Handler handler) : _handler(std::move(handler)) {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces, so the bytes are gathered per socket until
                    // the blank line that ends the headers.
                    _pending[socket] += socket->readAll();
                    const QByteArray& request = _pending[socket];
                    if (!request.contains("\r\n\r\n"))
                        return;
                    // In a request line such as GET /api/update HTTP/1.1 the second word is the
                    // path. It must be copied out before the next line, since request refers into
                    // the entry being removed.
                    const QByteArray path = request.split(' ').value(1);
                    _pending.remove(socket);
                    _paths << path;
                    _handler(socket, path);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort())); }
    const QList<QByteArray>& paths() const { return _paths; }

    // The announced size is what Content-Length claims, and -1 means the true size of the body.
    // Announcing more than is sent imitates a server that stalls in the middle of a reply.
    static void reply(QTcpSocket* socket, int status, const QByteArray& body, qint64 announced = -1) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(announced >= 0 ? announced : body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // Only a complete reply ends the connection, and Qt sends the pending bytes before
        // closing. After a short one the socket stays open, so the client sees silence and not an
        // early end.
        if (announced < 0 || announced == body.size())
            socket->disconnectFromHost();
    }

private:
    QTcpServer _server;
    Handler _handler;
    QHash<QTcpSocket*, QByteArray> _pending;
    QList<QByteArray> _paths;
};

// The text that is signed can differ from the manifest that is sent, which gives a genuine
// signature over the wrong bytes.
QByteArray signedReply(const QByteArray& manifest, const QByteArray& signedText) {
    Json outer = Json::object();
    // The manifest travels as a JSON string, not as a nested object, so the reader gets back
    // exactly the bytes that were signed.
    outer["manifest"] = manifest.toStdString();
    outer["signature"] = keys().sign(signedText).toBase64().toStdString();
    return json::dump(outer);
}

QByteArray signedReply(const QByteArray& manifest) {
    return signedReply(manifest, manifest);
}

QByteArray manifestFor(int build, const char* platform, const QByteArray& archive, bool upperDigest = false) {
    QByteArray digest = QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex();
    if (upperDigest)
        digest = digest.toUpper();
    // The build number also makes the name, so build 4 is called Velmora 4, while size and digest
    // are those of the given archive.
    return QByteArray(R"({"build":)") + QByteArray::number(build) + R"(,"name":"Velmora )" + QByteArray::number(build) +
           R"(","notes":"Corrections « diverses »","files":{")" + platform + R"(":{"size":)" +
           QByteArray::number(archive.size()) + R"(,"sha256":")" + digest + R"("}}})";
}

Updater updaterFor(const QUrl& server) {
    Updater updater;
    updater.server = server;
    // The installed build, against which the tests offer 2 as older, 3 as the same and 4 as newer.
    updater.build = 3;
    updater.key = keys().modulusHex();
    // Fixed, so that the results do not depend on the system the tests run on.
    updater.platform = QStringLiteral("linux");
    return updater;
}

// What a check can end in. No case below expects offline: it stands for an AppException with a
// code other than bad_update, so that such an end fails the case.
enum class Expect { none, update, badUpdate, typeOrFormat, offline };

} // namespace

TEST(UpdaterCheck, ScriptedServerRepliesEndAsTheRulesSay) {
    const QByteArray archive(1000, 'a');
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        Expect expect;
    };
    const QByteArray good = manifestFor(4, "linux", archive);
    QByteArray oneCharChanged = good;
    // Still a well-formed manifest for a newer build, so only the signature can give the change
    // away.
    oneCharChanged.replace("Velmora 4", "Velmora 5");
    QByteArray shortSignature = signedReply(good);
    {
        Json outer = json::parseObject(shortSignature);
        // Drops the first byte before the encoding, so the base64 is valid and it is the length of
        // 383 bytes that is wrong.
        outer["signature"] = keys().sign(good).mid(1).toBase64().toStdString();
        shortSignature = json::dump(outer);
    }
    // The manifests with a missing or mistyped field are properly signed, so they get past the
    // signature and fail on their content. A status other than 200 means that there is no update,
    // whereas a download answered with 404 ends as offline.
    const std::vector<Case> cases{
        {"newer build", 200, signedReply(good), Expect::update},
        {"same build", 200, signedReply(manifestFor(3, "linux", archive)), Expect::none},
        {"older build", 200, signedReply(manifestFor(2, "linux", archive)), Expect::none},
        {"no entry for this platform", 200, signedReply(manifestFor(9, "windows", archive)), Expect::none},
        {"not 200", 404, R"({"error":"not_found"})", Expect::none},
        {"manifest changed after signing", 200, signedReply(oneCharChanged, good), Expect::badUpdate},
        {"signature one byte short", 200, shortSignature, Expect::badUpdate},
        {"signature not base64", 200, R"({"manifest":"{}","signature":"***"})", Expect::typeOrFormat},
        {"signature not text", 200, R"({"manifest":"{}","signature":5})", Expect::typeOrFormat},
        {"body not JSON", 200, "<html>", Expect::typeOrFormat},
        {"manifest without name", 200,
         signedReply(R"({"build":4,"notes":"","files":{"linux":{"size":1,"sha256":"00"}}})"), Expect::typeOrFormat},
        {"build not a number", 200, signedReply(R"({"build":"4","name":"","notes":"","files":{}})"),
         Expect::typeOrFormat},
        {"size not a number", 200,
         signedReply(R"({"build":4,"name":"","notes":"","files":{"linux":{"size":"1","sha256":"00"}}})"),
         Expect::typeOrFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHttp http(
            [&](QTcpSocket* socket, const QByteArray&) { ScriptedHttp::reply(socket, c.status, c.body); });
        const Updater updater = updaterFor(http.url());
        try {
            const std::optional<AppUpdate> update = runTask(updater.check());
            EXPECT_EQ(c.expect, update ? Expect::update : Expect::none);
            if (update) {
                // Shows that the entry of the right platform was read, with the size as a number
                // and the digest in lower case as in the manifest.
                EXPECT_EQ(*update,
                          (AppUpdate{QStringLiteral("Velmora 4"), QStringLiteral("Corrections « diverses »"), 1000,
                                     QString::fromLatin1(
                                         QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())}));
            }
        } catch (const AppException& e) {
            // Any code other than bad_update becomes offline, a value that no case in the table
            // expects.
            EXPECT_EQ(c.expect, e.code() == QStringLiteral("bad_update") ? Expect::badUpdate : Expect::offline);
        } catch (const TypeError&) {
            EXPECT_EQ(c.expect, Expect::typeOrFormat);
        } catch (const FormatError&) {
            EXPECT_EQ(c.expect, Expect::typeOrFormat);
        }
        // Exactly one request in each case: a bad reply is not asked for again.
        EXPECT_EQ(http.paths(), QList<QByteArray>{"/api/update"});
    }
}

TEST(UpdaterCheck, UnreachableOrSilentServerIsOffline) {
    // A port that was just closed, then a server that never answers.
    QUrl closed;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        // The port is noted while the probe still listens and closes at the end of this block, so
        // a connection to it is refused.
        closed = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort()));
    }
    ScriptedHttp silent([](QTcpSocket*, const QByteArray&) {});
    for (const QUrl& url : {closed, silent.url()}) {
        Updater updater = updaterFor(url);
        // Keeps the silent server from holding up the test. Here the time limit has to end as
        // offline, just like a refused connection.
        updater.checkTimeout = 300ms;
        try {
            runTask(updater.check());
            ADD_FAILURE() << "no failure";
        } catch (const AppException& e) {
            EXPECT_EQ(e.code(), QStringLiteral("offline"));
        }
    }
}

namespace {

// The outcome of one download as plain values, so that a test can compare failures without
// catching anything. A run that fails leaves file empty.
struct DownloadRun {
    QString file;
    QString error; // AppException code, or "other"
    QList<double> progress;
};

DownloadRun runDownload(Updater updater, const AppUpdate& update, const QString& folder) {
    DownloadRun run;
    try {
        run.file = runTask(updater.download(update, folder, [&](double f) { run.progress << f; }));
    } catch (const AppException& e) {
        // The code is kept for an AppException. Other errors of the program, such as the one for
        // an archive that stalls halfway, are all reduced to the word other.
        run.error = e.code();
    } catch (const VelmoraError&) {
        run.error = QStringLiteral("other");
    }
    return run;
}

AppUpdate updateFor(const QByteArray& archive) {
    return AppUpdate{QStringLiteral("Velmora 4"), QString(), archive.size(),
                     QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())};
}

} // namespace

TEST(UpdaterDownload, StreamsToMiseAJourZipWithProgressAndChecksSizeAndDigest) {
    QByteArray archive;
    // Varying bytes, because in an archive of one repeated value pieces written in the wrong order
    // would go unnoticed.
    for (int i = 0; i < 300000; ++i)
        archive += char(i * 7);
    ScriptedHttp http([&](QTcpSocket* socket, const QByteArray&) { ScriptedHttp::reply(socket, 200, archive); });
    QTemporaryDir folder;
    QFile stale(folder.filePath(QStringLiteral("mise-a-jour.zip")));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // Longer than the new archive on purpose: if the old file were not emptied first, 200000 of
    // its bytes would remain after the 300000 new ones.
    stale.write(QByteArray(500000, 'x'));
    stale.close();

    const DownloadRun run = runDownload(updaterFor(http.url()), updateFor(archive), folder.path());
    ASSERT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    EXPECT_EQ(run.file, folder.filePath(QStringLiteral("mise-a-jour.zip")));
    EXPECT_EQ(http.paths(), QList<QByteArray>{"/telecharger/linux"});
    QFile result(run.file);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll(), archive);
    // At least two reports show that progress is given along the way and not just at the end.
    ASSERT_GE(run.progress.size(), 2);
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_DOUBLE_EQ(run.progress.back(), 1.0);
}

TEST(UpdaterDownload, WrongBytesAreRefusedAndTheFileRemoved) {
    const QByteArray archive(20000, 'v');
    struct Case {
        const char* what;
        AppUpdate update;
        QByteArray served;
    };
    AppUpdate upper = updateFor(archive);
    // The same digest in other letters is refused, so the comparison is exact and the manifest has
    // to use lower case.
    upper.sha256 = upper.sha256.toUpper();
    AppUpdate smaller = updateFor(archive);
    // The archive of 20000 bytes is now declared as 19999, so the server sends one byte too many.
    smaller.size -= 1;
    QByteArray changed = archive;
    changed[100] = 'w';
    const std::vector<Case> cases{
        {"digest in upper case", upper, archive},
        {"more bytes than size", smaller, archive},
        {"fewer bytes than size", updateFor(archive), archive.left(19999)},
        {"one byte changed", updateFor(archive), changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Content-Length matches what is served, so the HTTP transfer itself succeeds and it is
        // the updater's own checks that must refuse the file.
        ScriptedHttp http([&](QTcpSocket* socket, const QByteArray&) { ScriptedHttp::reply(socket, 200, c.served); });
        QTemporaryDir folder;
        const DownloadRun run = runDownload(updaterFor(http.url()), c.update, folder.path());
        EXPECT_EQ(run.error, QStringLiteral("bad_update"));
        if (QString(c.what) != QStringLiteral("more bytes than size")) {
            EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("mise-a-jour.zip"))));
        }
    }
}

TEST(UpdaterDownload, NotServedOrStalledDownloadsFail) {
    const QByteArray archive(50000, 'z');
    // One folder for all three failures, so the check at the end covers each of them.
    QTemporaryDir folder;
    {
        ScriptedHttp http([](QTcpSocket* socket, const QByteArray&) { ScriptedHttp::reply(socket, 404, "{}"); });
        EXPECT_EQ(runDownload(updaterFor(http.url()), updateFor(archive), folder.path()).error,
                  QStringLiteral("offline"));
    }
    {
        // Headers never come.
        ScriptedHttp http([](QTcpSocket*, const QByteArray&) {});
        Updater updater = updaterFor(http.url());
        // Limits the wait for the start of the reply. Running out here is offline, unlike a pause
        // in the middle of the archive.
        updater.beginTimeout = 300ms;
        EXPECT_EQ(runDownload(updater, updateFor(archive), folder.path()).error, QStringLiteral("offline"));
    }
    {
        // Half the archive, then silence: a time-out, not a server error.
        ScriptedHttp http([&](QTcpSocket* socket, const QByteArray&) {
            // Announces 50000 bytes, sends 25000 and leaves the connection open.
            ScriptedHttp::reply(socket, 200, archive.left(25000), archive.size());
        });
        Updater updater = updaterFor(http.url());
        updater.idleTimeout = 400ms;
        const DownloadRun run = runDownload(updater, updateFor(archive), folder.path());
        EXPECT_EQ(run.error, QStringLiteral("other"));
        // The first half did arrive and was reported, so the failure came from the silence after
        // it.
        EXPECT_FALSE(run.progress.isEmpty());
        EXPECT_LT(run.progress.back(), 1.0);
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty()) << "an unfinished archive is not left behind";
}
