#include "deverrouillage/service.h"

#include "deverrouillage/pipe_server.h"
#include "deverrouillage/system_calls.h"
#include "deverrouillage/typing.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <string>

namespace velmora::deverrouillage {

namespace {

constexpr wchar_t kDisplayName[] = L"Velmora - d\u00e9verrouillage \u00e0 distance";
constexpr wchar_t kInstalledName[] = L"deverrouillage.exe";

struct ServiceHandle {
    SC_HANDLE value = nullptr;
    explicit ServiceHandle(SC_HANDLE h) : value(h) {}
    ~ServiceHandle() {
        if (value)
            CloseServiceHandle(value);
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
};

std::wstring installFolder() {
    PWSTR programFiles = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &programFiles))) {
        CoTaskMemFree(programFiles);
        return {};
    }
    std::wstring folder = std::wstring(programFiles) + L"\\Velmora";
    CoTaskMemFree(programFiles);
    return folder;
}

// Stops the service and waits (about 10 s at most) until it reports stopped,
// then a little more so that its program file is released.
void stopService(SC_HANDLE service) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 100; ++i) {
        if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED)
            break;
        Sleep(100);
    }
    Sleep(300);
}

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

void reportStatus(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwWin32ExitCode = NO_ERROR;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI controlHandler(DWORD control, DWORD, LPVOID, LPVOID) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
        SetEvent(g_stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    g_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, controlHandler, nullptr);
    if (!g_statusHandle)
        return;
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent) {
        reportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
        PipeServer server(ServerSettings{}, realSystemCalls(), g_stopEvent);
        server.run();
    }
    reportStatus(SERVICE_STOPPED, 0);
}

} // namespace

bool installService() {
    const std::wstring folder = installFolder();
    if (folder.empty())
        return false;
    const std::wstring installed = folder + L"\\" + kInstalledName;
    const std::wstring commandLine = L"\"" + installed + L"\" --service";
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager.value)
        return false;
    ServiceHandle service(OpenServiceW(manager.value, kServiceName, SERVICE_ALL_ACCESS));
    if (service.value)
        stopService(service.value);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring self = ownProgramPath();
    if (self.empty() || !CopyFileW(self.c_str(), installed.c_str(), FALSE))
        return false;
    if (!service.value) {
        service.value = CreateServiceW(manager.value, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service.value)
            return false;
    }
    return StartServiceW(service.value, 0, nullptr) != FALSE;
}

bool removeService(OpenServiceFn openService) {
    bool removed = false;
    {
        ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager.value)
            return false;
        ServiceHandle service(openService(manager.value, kServiceName, SERVICE_ALL_ACCESS));
        if (service.value) {
            stopService(service.value);
            removed = DeleteService(service.value) != FALSE;
        } else {
            // Only a service that is not there is removed; a refusal leaves it installed.
            removed = GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        }
    }
    const std::wstring folder = installFolder();
    if (!folder.empty()) {
        DeleteFileW((folder + L"\\" + kInstalledName).c_str());
        RemoveDirectoryW(folder.c_str());
    }
    return removed;
}

void showFailure() {
    MessageBoxW(nullptr, L"Le d\u00e9verrouillage \u00e0 distance n'a pas pu \u00eatre modifi\u00e9.", L"Velmora",
                MB_OK | MB_ICONERROR);
}

int runServiceDispatcher() {
    wchar_t name[] = L"VelmoraDeverrouillage";
    SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

int runCommandLine() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args)
        return 1;
    const std::wstring first = count > 1 ? args[1] : L"";
    const std::wstring handOver = count == 3 ? args[2] : L"";
    LocalFree(args);
    if (first == L"--service")
        return runServiceDispatcher();
    if (first == L"--saisir" && count == 3)
        return TypingProcess(realSystemCalls()).run(handOver);
    if (first == L"--installer" || first == L"--desinstaller") {
        if ((first == L"--installer" ? installService() : removeService()))
            return 0;
        showFailure();
        return 1;
    }
    return 1;
}

} // namespace velmora::deverrouillage
