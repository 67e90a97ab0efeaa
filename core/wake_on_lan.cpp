#include "core/wake_on_lan.h"

#include "base/async.h"
#include "base/errors.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QUdpSocket>

#include <memory>

namespace velmora {

namespace {
constexpr quint16 wakePort = 9;
constexpr int passes = 3;
constexpr std::chrono::milliseconds pause{100};
} // namespace

QByteArray magicPacket(const QString& mac) {
    // Anchored on the whole text: "$" alone would also match before a final newline.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9a-f]{2}:){5}[0-9a-f]{2}")));
    if (!pattern.match(mac).hasMatch())
        throw MacFormatError(mac);
    const QByteArray address = QByteArray::fromHex(mac.toLatin1().replace(':', QByteArray()));
    QByteArray packet(6, char(0xFF));
    packet.reserve(6 + 16 * 6);
    for (int i = 0; i < 16; ++i)
        packet += address;
    return packet;
}

QList<QHostAddress> wakeTargets(const QList<QHostAddress>& addresses) {
    QList<QHostAddress> targets{QHostAddress(QHostAddress::Broadcast)};
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal())
            continue;
        const QHostAddress target((address.toIPv4Address() & 0xFFFFFF00u) | 0xFFu);
        if (!targets.contains(target))
            targets << target;
    }
    return targets;
}

QList<QHostAddress> localAddresses() {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces())
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            addresses << entry.ip();
    return addresses;
}

QCoro::Task<> wakeOnLan(QStringList macs) {
    QList<QByteArray> packets;
    for (const QString& mac : macs)
        packets << magicPacket(mac);
    const QList<QHostAddress> targets = wakeTargets(localAddresses());

    // Qt allows broadcast on every UDP socket it opens; the socket closes
    // with its owner, also when a step fails.
    auto socket = std::make_unique<QUdpSocket>();
    if (!socket->bind(QHostAddress::AnyIPv4, 0))
        throw VelmoraError(QStringLiteral("Socket UDP indisponible : ") + socket->errorString());
    for (int pass = 0; pass < passes; ++pass) {
        for (const QHostAddress& target : targets)
            for (const QByteArray& packet : packets)
                socket->writeDatagram(packet, target, wakePort);
        co_await delay(pause);
    }
    socket->close();
}

} // namespace velmora
