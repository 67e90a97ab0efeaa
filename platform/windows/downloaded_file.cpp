#include "platform/downloaded_file.h"

#include <QDir>

// Qt's Windows build may not define these as the MinGW lane does.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace velmora {

void writeZoneMark(const QString& path, const QString& wantedName) {
    Q_UNUSED(wantedName);
    static const char mark[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
    const std::wstring stream = QDir::toNativeSeparators(path).toStdWString() + L":Zone.Identifier";
    HANDLE h = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return; // a volume without alternate streams
    DWORD written = 0;
    WriteFile(h, mark, static_cast<DWORD>(sizeof(mark) - 1), &written, nullptr);
    CloseHandle(h);
}

bool moveOntoReserved(const QString& from, const QString& reserved) {
    Q_UNUSED(from);
    Q_UNUSED(reserved);
    return false; // a moved file keeps the temporary folder's permissions there
}

} // namespace velmora
