#pragma once

// Wake-on-LAN: magic packets sent by UDP broadcast on this PC's own networks.

#include "base/errors.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <utility>

namespace velmora {

// A MAC address text that is not six lower-case hexadecimal pairs.
class MacFormatError : public FormatError {
public:
    explicit MacFormatError(QString source)
        : FormatError(QStringLiteral("Adresse réseau invalide")), _source(std::move(source)) {}
    const QString& source() const { return _source; }

private:
    QString _source;
};

// Six 0xFF bytes then the six bytes of the address 16 times (102 bytes).
// MacFormatError "Adresse réseau invalide" unless the text is six lower-case
// hexadecimal pairs separated by ":".
QByteArray magicPacket(const QString& mac);

// Where the packets go, without duplicates: the limited broadcast address,
// then a.b.c.255 for every IPv4 address a.b.c.d given (loopback and
// link-local addresses left out).
QList<QHostAddress> wakeTargets(const QList<QHostAddress>& addresses);

// The IPv4 and IPv6 addresses of every interface the system lists.
QList<QHostAddress> localAddresses();

// Sends every packet to every target on UDP port 9, three passes with a
// 100 ms pause after each; a failed send is skipped. Fails before sending
// anything on a malformed address, or when the socket cannot be opened.
QCoro::Task<> wakeOnLan(QStringList macs);

} // namespace velmora
