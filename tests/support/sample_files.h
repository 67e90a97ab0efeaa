#pragma once

// Files of seeded random bytes and their SHA-256, for transfer tests and the
// files benchmark.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QString>

#include <algorithm>
#include <stdexcept>

namespace velmora::test {

// Writes `size` bytes drawn from `seed` to path, a MiB at a time, and answers
// their SHA-256 in hex (empty when the file cannot be written).
inline QByteArray writeRandomFile(const QString& path, qint64 size, quint32 seed = 42) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    QRandomGenerator gen(seed);
    QCryptographicHash h(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        if (f.write(block.constData(), n) != n)
            return {};
        h.addData(QByteArrayView(block.constData(), n));
        left -= n;
    }
    return h.result().toHex();
}

// The SHA-256 of a file in hex, or "<absent>" when it cannot be read.
inline QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<absent>";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

// A file of `size` bytes at path: written for a small one, sparse for a large
// one. Answers the path; throws when the file cannot be made.
inline QString fileOfSize(const QString& path, qint64 size) {
    QFile f(path);
    const bool made =
        f.open(QIODevice::WriteOnly) && (size > (1 << 20) ? f.resize(size) : f.write(QByteArray(size, 'v')) == size);
    if (!made)
        throw std::runtime_error("cannot make " + path.toStdString());
    return path;
}

// The size of a file meant to stay in flight for seconds: a GiB, or a quarter
// of the temporary folder's free space when less. A receiver refuses a file
// its disk cannot hold, though only what arrives before a cancel is written.
inline qint64 longTransferSize() {
    return std::min<qint64>(qint64(1) << 30, QStorageInfo(QDir::tempPath()).bytesAvailable() / 4);
}

} // namespace velmora::test
