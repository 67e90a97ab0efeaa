// Stands in for a typing process that hangs: takes the hand-over message and
// then never ends on its own (it gives up after 60 s so that nothing is left
// behind if a test dies).
#include <windows.h>
#include <shellapi.h>

int main() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 3)
        return 1;
    HANDLE pipe = CreateFileW(args[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LocalFree(args);
    if (pipe == INVALID_HANDLE_VALUE)
        return 1;
    unsigned char buffer[256];
    DWORD read = 0;
    ReadFile(pipe, buffer, sizeof buffer, &read, nullptr);
    SecureZeroMemory(buffer, sizeof buffer);
    Sleep(60000);
    CloseHandle(pipe);
    return 0;
}
