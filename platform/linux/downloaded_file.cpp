#include "platform/downloaded_file.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <cstdio>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace velmora {

void writeZoneMark(const QString& path, const QString& wantedName) {
    // No URL is known for a file from a peer: the origin names the transfer and the file.
    const QByteArray origin = "velmora:transfert/" + QUrl::toPercentEncoding(wantedName);
    const QByteArray referrer = "velmora:transfert";
    const QByteArray file = QFile::encodeName(path);
    // Where the file system takes no user attributes (ENOTSUP) the mark is simply absent.
    if (setxattr(file.constData(), "user.xdg.origin.url", origin.constData(), origin.size(), 0) == 0)
        setxattr(file.constData(), "user.xdg.referrer.url", referrer.constData(), referrer.size(), 0);
}

bool moveOntoReserved(const QString& from, const QString& reserved) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(reserved);
    struct stat fresh {};
    if (::stat(target.constData(), &fresh) != 0 || ::rename(source.constData(), target.constData()) != 0)
        return false;
    // Until now the file was readable by its owner only; a failure here leaves it so.
    ::chmod(target.constData(), fresh.st_mode & 07777);
    return true;
}

} // namespace velmora
