#pragma once

// Files of seeded random bytes and their SHA-256, for transfer tests and the
// files benchmark.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>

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

} // namespace velmora::test
