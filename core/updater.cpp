#include "core/updater.h"

#include "base/errors.h"
#include "base/json.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>

namespace velmora {

namespace {

using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

BigNum _toInt(const QByteArray& bytes) {
    return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()), nullptr),
                  &BN_free);
}

QByteArray sha256(const QByteArray& data) {
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

// Incremental SHA-256 over the archive's chunks.
class Digest {
public:
    Digest() : _ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!_ctx || EVP_DigestInit_ex(_ctx.get(), EVP_sha256(), nullptr) != 1)
            throw VelmoraError(QStringLiteral("SHA-256 indisponible"));
    }
    void add(const QByteArray& chunk) { EVP_DigestUpdate(_ctx.get(), chunk.constData(), size_t(chunk.size())); }
    QString hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(_ctx.get(), out, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(out), int(length)).toHex());
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> _ctx;
};

QUrl withPath(QUrl server, const QString& path) {
    server.setPath(path);
    server.setQuery(QString());
    server.setFragment(QString());
    return server;
}

std::optional<int> statusOf(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

// Waits until ready() holds, re-testing it whenever the reply reports data,
// headers or its end; false when the time ran out first. Resumes from a
// timer, never inside the reply's own signal.
QCoro::Task<bool> waitOnReply(QNetworkReply* reply, std::chrono::milliseconds timeout,
                              const std::function<bool()>& ready) {
    if (ready())
        co_return true;
    QTimer wake;
    wake.setSingleShot(true);
    QTimer limit;
    limit.setSingleShot(true);
    bool expired = false;
    auto poke = [&wake] { wake.start(0); };
    QObject::connect(reply, &QNetworkReply::readyRead, &wake, poke);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &wake, poke);
    QObject::connect(reply, &QNetworkReply::finished, &wake, poke);
    QObject::connect(&limit, &QTimer::timeout, &wake, [&] {
        expired = true;
        wake.start(0);
    });
    limit.start(timeout);
    while (!ready()) {
        co_await qCoro(&wake, &QTimer::timeout);
        if (expired)
            co_return ready();
    }
    co_return true;
}

// The manifest inside the server's answer, once its signature holds for `key`.
Json signedManifest(const QByteArray& body, const QString& key) {
    const Json outer = json::parseObject(body);
    const QByteArray manifestText = json::string(outer, "manifest").toUtf8();
    auto signature = QByteArray::fromBase64Encoding(json::string(outer, "signature").toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
    if (!signature)
        throw FormatError(QStringLiteral("signature illisible"));
    if (!isSigned(manifestText, *signature, key))
        throw AppException(QStringLiteral("bad_update"));
    return json::parseObject(manifestText);
}

// What the manifest offers `platform` above `build`; none when nothing newer is there for it.
std::optional<AppUpdate> offeredUpdate(const Json& manifest, const QString& platform, int build) {
    const qint64 published = json::integer(manifest, "build");
    const Json& files = json::object(manifest, "files");
    const std::string platformKey = platform.toStdString();
    if (!json::has(files, platformKey.c_str()) || published <= build)
        return std::nullopt;
    const Json& entry = json::object(files, platformKey.c_str());
    return AppUpdate{json::string(manifest, "name"), json::string(manifest, "notes"), json::integer(entry, "size"),
                     json::string(entry, "sha256")};
}

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        reply->abort();
        reply->deleteLater();
    }
};
using Reply = std::unique_ptr<QNetworkReply, ReplyDeleter>;

} // namespace

bool isSigned(const QByteArray& message, const QByteArray& signature, const QString& modulusHex) {
    BIGNUM* parsed = nullptr;
    const QByteArray hex = modulusHex.toLatin1();
    if (hex.isEmpty() || BN_hex2bn(&parsed, hex.constData()) != hex.size()) {
        BN_free(parsed);
        return false;
    }
    BigNum n(parsed, &BN_free);
    const int k = (BN_num_bits(n.get()) + 7) / 8;
    // DigestInfo for SHA-256 (RFC 8017, 9.2 note 1).
    static const QByteArray digestInfo = QByteArray::fromHex("3031300d060960864801650304020105000420");
    const int tLength = int(digestInfo.size()) + SHA256_DIGEST_LENGTH;
    if (k < tLength + 11 || signature.size() != k)
        return false;
    BigNum s = _toInt(signature);
    if (!s || BN_cmp(s.get(), n.get()) >= 0)
        return false;

    QByteArray expected(k, char(0xFF));
    expected[0] = 0x00;
    expected[1] = 0x01;
    expected[k - tLength - 1] = 0x00;
    expected.replace(k - tLength, tLength, digestInfo + sha256(message));
    BigNum em = _toInt(expected);

    BigNum e(BN_new(), &BN_free);
    BigNum m(BN_new(), &BN_free);
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), &BN_CTX_free);
    if (!e || !m || !ctx || !em || BN_set_word(e.get(), 65537) != 1)
        return false;
    if (BN_mod_exp(m.get(), s.get(), e.get(), n.get(), ctx.get()) != 1)
        return false;
    return BN_cmp(m.get(), em.get()) == 0;
}

QCoro::Task<std::optional<AppUpdate>> Updater::check() const {
    QNetworkAccessManager network;
    QNetworkRequest request(withPath(server, QStringLiteral("/api/update")));
    Reply reply(network.get(request));
    if (!co_await qCoro(reply.get()).waitForFinished(checkTimeout))
        throw AppException(QStringLiteral("offline"));
    const std::optional<int> status = statusOf(reply.get());
    if (!status)
        throw AppException(QStringLiteral("offline"));
    if (*status != 200)
        co_return std::nullopt;
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError)
        throw AppException(QStringLiteral("offline"));

    co_return offeredUpdate(signedManifest(body, key), platform, build);
}

QCoro::Task<QString> Updater::download(AppUpdate update, QString folder, std::function<void(double)> progress) const {
    const QString path = folder + QStringLiteral("/mise-a-jour.") + QStringLiteral("zip");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Écriture impossible : ") + file.errorString(), path);
    // Whatever ends this download early takes its unfinished archive with it.
    struct Unfinished {
        QFile& file;
        bool done = false;
        ~Unfinished() {
            if (!done)
                file.remove();
        }
    } unfinished{file};
    Digest digest;

    QNetworkAccessManager network;
    QNetworkRequest request(withPath(server, QStringLiteral("/telecharger/") + platform));
    Reply reply(network.get(request));
    // Only this much of the archive waits in memory; the rest stays on the wire.
    reply->setReadBufferSize(256 * 1024);

    const bool begun = co_await waitOnReply(reply.get(), beginTimeout,
                                            [&] { return reply->isFinished() || statusOf(reply.get()).has_value(); });
    if (!begun || statusOf(reply.get()).value_or(0) != 200)
        throw AppException(QStringLiteral("offline"));

    qint64 received = 0;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(64 * 1024);
            received += chunk.size();
            if (received > update.size)
                throw AppException(QStringLiteral("bad_update"));
            digest.add(chunk);
            if (file.write(chunk) != chunk.size())
                throw FileSystemError(QStringLiteral("Écriture impossible : ") + file.errorString(), path);
            if (progress)
                progress(update.size > 0 ? double(received) / double(update.size) : 1.0);
            continue;
        }
        if (reply->isFinished())
            break;
        const bool news = co_await waitOnReply(reply.get(), idleTimeout,
                                               [&] { return reply->isFinished() || reply->bytesAvailable() > 0; });
        if (!news)
            throw VelmoraError(QStringLiteral("Téléchargement interrompu : aucune donnée depuis %1 s")
                                   .arg(idleTimeout.count() / 1000));
    }
    if (reply->error() != QNetworkReply::NoError)
        throw AppException(QStringLiteral("offline"));
    reply.reset();
    const bool flushed = file.flush();
    file.close();
    if (!flushed)
        throw FileSystemError(QStringLiteral("Écriture impossible"), path);

    if (received != update.size || digest.hex() != update.sha256)
        throw AppException(QStringLiteral("bad_update"));
    unfinished.done = true;
    co_return path;
}

} // namespace velmora
