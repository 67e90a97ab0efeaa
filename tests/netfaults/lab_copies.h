#pragma once

// Copies of Velmora in a network namespace of the lab (or on loopback), and
// what the lab's tests check of them.

#include "runner/linux/speakers_channel.h"
#include "tests/support/copies.h"
#include "tests/support/netns.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace velmora::test {

// A lab copy: its own TMPDIR (the tests look there for partial files left
// behind), run by the lab's child entry, inside `netns` when given.
inline CopyOptions labCopyOptions(const NetworkNamespace* netns = nullptr) {
    CopyOptions o;
    o.entry = "velmora_lab_copy";
    o.ownTemporary = true;
    if (netns)
        o.wrap = [netns](const std::vector<std::string>& argv) { return netns->wrap(argv); };
    return o;
}

// The lab's host (in namespace a) or viewer (in b), each reaching the
// server on the router by its own side's address.
inline CopyOptions labSide(const NetLab& lab, bool host, int serverPort, const std::string& display) {
    CopyOptions o = labCopyOptions(host ? &lab.a : &lab.b);
    o.role = host ? "hote" : "client";
    o.name = host ? "Bureau" : "Portable";
    o.serverUrl =
        "http://" + std::string(host ? NetLab::routerToA : NetLab::routerToB) + ":" + std::to_string(serverPort);
    o.display = display;
    o.iceAddress = host ? NetLab::aAddress : NetLab::bAddress;
    return o;
}

// The host's code, typed on the viewer, accepted on the host; answers when video arrives.
inline bool startCodeSession(Copy& host, Copy& viewer) {
    host.command(QStringLiteral("createCode"));
    if (!eventually([&] { return !host.text("code").isEmpty(); }))
        return false;
    Json fields = Json::object();
    fields["code"] = host.text("code").toStdString();
    viewer.command(QStringLiteral("connectWithCode"), fields);
    if (!eventually([&] { return host.state()["incoming"].is_object(); }))
        return false;
    host.command(QStringLiteral("accept"));
    return eventually([&] { return viewer.frames() > 0; }, std::chrono::seconds(60));
}

inline bool streaming(const Copy& viewer, qint64 more = 3,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const qint64 before = viewer.frames();
    return eventually([&] { return viewer.frames() >= before + more; }, timeout);
}

// Everything a host holds for a session is given back, and no partial file stays behind.
inline void expectReleased(const Copy& copy, bool host) {
    if (host) {
        EXPECT_TRUE(eventually([&] { return copy.state()["screenId"].is_null(); })) << "capture still held";
        EXPECT_TRUE(eventually([&] { return !copy.state().value("mutedByApp", true); })) << "speakers still muted";
        EXPECT_EQ(speakersSilenced(), std::optional<bool>(false));
    }
    EXPECT_TRUE(eventually([&] {
        return !copy.texts("inhibitors").contains(QStringLiteral("idle")) &&
               !copy.texts("inhibitors").contains(QStringLiteral("screensaver"));
    })) << copy.texts("inhibitors").join(',').toStdString();
    const auto leftovers = [&] {
        QStringList out;
        for (QDirIterator it(copy.temporary(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            out << it.next();
        return out;
    };
    EXPECT_TRUE(eventually([&] { return leftovers().isEmpty(); })) << leftovers().join(',').toStdString();
}

// A file of pseudo-random bytes; answers its SHA-256.
inline QByteArray writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the file to send");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qint64 done = 0; done < size;) {
        auto* words = reinterpret_cast<quint64*>(block.data());
        for (size_t i = 0; i < size_t(block.size()) / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = std::min<qint64>(block.size(), size - done);
        file.write(block.constData(), n);
        hash.addData(QByteArrayView(block.constData(), n));
        done += n;
    }
    return hash.result();
}

// The received file once it stands whole under its name (its name is reserved empty first).
inline bool arrived(const Copy& copy, const QString& name, qint64 size) {
    return QFileInfo(copy.downloads() + QLatin1Char('/') + name).size() == size;
}

inline QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

} // namespace velmora::test
