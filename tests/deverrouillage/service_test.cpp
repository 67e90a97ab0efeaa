// The unlock service for real under Wine: installed through the service
// control manager, serving the fixed pipe name, and removed again. These
// tests run alone (one service, one pipe name) and leave nothing installed:
// every test starts and ends by removing the service and its files, and ends
// a service process that outlives its removal by its pid.
#include "deverrouillage/service.h"
#include "deverrouillage/system_calls.h"
#include "platform/windows/windows_unlock.h"
#include "tests/deverrouillage/pipe_client.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace velmora::test;
using velmora::deverrouillage::kPipeName;
using velmora::deverrouillage::kServiceName;
using velmora::win::UnlockSecret;

namespace {

const std::wstring kProgram = dosPath(VELMORA_DEVERROUILLAGE_EXE);

std::wstring installFolder() {
    PWSTR programFiles = nullptr;
    SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &programFiles);
    std::wstring folder = std::wstring(programFiles ? programFiles : L"") + L"\\Velmora";
    CoTaskMemFree(programFiles);
    return folder;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct ServiceInfo {
    DWORD state = 0;
    DWORD processId = 0;
    DWORD startType = 0;
    DWORD serviceType = 0;
    std::wstring binaryPath;
    std::wstring displayName;
    std::wstring account;
};

// Empty when the service does not exist.
std::optional<ServiceInfo> queryService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return std::nullopt;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
    std::optional<ServiceInfo> info;
    if (service) {
        info.emplace();
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                 &needed)) {
            info->state = status.dwCurrentState;
            info->processId = status.dwProcessId;
        }
        std::vector<BYTE> buffer(8192);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed)) {
            info->startType = config->dwStartType;
            info->serviceType = config->dwServiceType;
            info->binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
            info->displayName = config->lpDisplayName ? config->lpDisplayName : L"";
            info->account = config->lpServiceStartName ? config->lpServiceStartName : L"";
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return info;
}

bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const auto deadline = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(50);
    }
    return true;
}

// Removes the service with the program itself; then makes sure by hand.
void removeEverything() {
    DWORD pid = 0;
    if (auto info = queryService())
        pid = info->processId;
    runProgram(kProgram, L"--desinstaller", 30000);
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS)) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    if (pid) {
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            if (WaitForSingleObject(process, 3000) == WAIT_TIMEOUT)
                TerminateProcess(process, 99);
            CloseHandle(process);
        }
    }
    DeleteFileW((installFolder() + L"\\deverrouillage.exe").c_str());
    RemoveDirectoryW(installFolder().c_str());
}

class UnlockService : public ::testing::Test {
protected:
    void SetUp() override { removeEverything(); }
    void TearDown() override { removeEverything(); }

    void install() {
        ASSERT_EQ(runProgram(kProgram, L"--installer"), 0u);
        ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    }

    static std::optional<unsigned char> ask(const std::vector<unsigned char>& request, ReadOutcome* outcome = nullptr) {
        auto client = PipeClient::connect(kPipeName);
        if (!client) {
            ADD_FAILURE() << "the service's pipe could not be opened";
            return std::nullopt;
        }
        if (!client->write(request))
            return std::nullopt;
        auto result = client->read(10000);
        if (outcome)
            *outcome = result.outcome;
        if (result.outcome != ReadOutcome::Reply || result.bytes.size() != 1)
            return std::nullopt;
        return result.bytes[0];
    }
};

// Wine runs every server in session 1 as the signed-in user: this stands for
// the unlock service as Windows would describe it.
bool fakeServerSessionZero(HANDLE, velmora::win::PipeServer* server) {
    *server = {0, true};
    return true;
}

} // namespace

TEST(UnlockServiceCommandLine, UnknownOrIncompleteArgumentsExitWithOneAndChangeNothing) {
    for (const char* args : {"", "--bogus", "--Installer", "installer", "--saisir", "--saisir a b", "--service"}) {
        // --service from a command line: the dispatcher fails (Wine tries for 10 s first).
        EXPECT_EQ(runProgram(kProgram, std::wstring(args, args + std::strlen(args)), 20000), 1u)
            << "arguments [" << args << "]";
    }
    EXPECT_FALSE(queryService().has_value());
    EXPECT_FALSE(exists(installFolder()));
}

TEST_F(UnlockService, InstallServesThePipeAgainAfterReinstallAndRemoveTakesItAway) {
    install();
    auto info = queryService();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(info->startType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(info->serviceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    const std::wstring installed = installFolder() + L"\\deverrouillage.exe";
    EXPECT_EQ(info->binaryPath, L"\"" + installed + L"\" --service");
    EXPECT_EQ(info->displayName, L"Velmora - d\u00e9verrouillage \u00e0 distance");
    EXPECT_TRUE(exists(installed));
    // Wine finds no locked session: the service answers 2 and types nothing.
    EXPECT_EQ(ask(utf16le(L"1234")), 2);

    // Again over the running service: stopped, replaced, started.
    const DWORD firstPid = info->processId;
    ASSERT_EQ(runProgram(kProgram, L"--installer"), 0u);
    info = queryService();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_NE(info->processId, firstPid);
    ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    EXPECT_EQ(ask(utf16le(L"1234")), 2);

    ASSERT_EQ(runProgram(kProgram, L"--desinstaller"), 0u);
    EXPECT_FALSE(queryService().has_value());
    EXPECT_FALSE(exists(installed));
    EXPECT_FALSE(exists(installFolder()));
    EXPECT_FALSE(velmora::win::isAvailable());
    EXPECT_FALSE(PipeClient::tryConnect(kPipeName).has_value());
}

TEST_F(UnlockService, PipeIsOneMessageInstanceWith256ByteBuffersForSystemAndInteractiveUsers) {
    install();
    auto client = PipeClient::connect(kPipeName);
    ASSERT_TRUE(client.has_value());
    DWORD flags = 0, out = 0, in = 0, instances = 0;
    ASSERT_TRUE(GetNamedPipeInfo(client->handle(), &flags, &out, &in, &instances));
    EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, static_cast<DWORD>(PIPE_TYPE_MESSAGE));
    EXPECT_EQ(in, 256u);
    EXPECT_EQ(out, 256u);
    EXPECT_EQ(instances, 1u);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(client->handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Exactly: allow LocalSystem everything, allow interactive users read and write.
    ASSERT_NE(dacl, nullptr);
    EXPECT_EQ(dacl->AceCount, 2);
    struct Expected {
        WELL_KNOWN_SID_TYPE sid;
        DWORD generic;
        DWORD mapped;
    };
    const Expected expected[2] = {
        {WinLocalSystemSid, GENERIC_ALL, FILE_ALL_ACCESS},
        {WinInteractiveSid, GENERIC_READ | GENERIC_WRITE, FILE_GENERIC_READ | FILE_GENERIC_WRITE}};
    for (DWORD i = 0; i < 2 && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << "ace " << i;
        EXPECT_TRUE(allowed->Mask == expected[i].generic || allowed->Mask == expected[i].mapped) << "ace " << i;
        EXPECT_TRUE(IsWellKnownSid(&allowed->SidStart, expected[i].sid)) << "ace " << i;
    }
    LocalFree(descriptor);
}

TEST_F(UnlockService, RemoveWithNothingInstalledSucceedsAndDeletesALeftOverProgram) {
    ASSERT_TRUE(CreateDirectoryW(installFolder().c_str(), nullptr));
    const std::wstring leftOver = installFolder() + L"\\deverrouillage.exe";
    HANDLE file = CreateFileW(leftOver.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(runProgram(kProgram, L"--desinstaller"), 0u);
    EXPECT_FALSE(exists(leftOver));
    EXPECT_FALSE(exists(installFolder()));
    EXPECT_EQ(runProgram(kProgram, L"--desinstaller"), 0u);
}

namespace {
DWORD g_openServiceError = 0;
SC_HANDLE WINAPI openServiceFails(SC_HANDLE, LPCWSTR, DWORD) {
    SetLastError(g_openServiceError);
    return nullptr;
}
} // namespace

// Wine grants every access to a service, so the refusal is faked.
TEST(UnlockServiceRemovalFakeOpenRefused, OnlyAMissingServiceCountsAsRemoved) {
    for (const auto& [error, removed] :
         {std::pair{DWORD(ERROR_SERVICE_DOES_NOT_EXIST), true}, std::pair{DWORD(ERROR_ACCESS_DENIED), false},
          std::pair{DWORD(ERROR_INVALID_HANDLE), false}}) {
        g_openServiceError = error;
        EXPECT_EQ(velmora::deverrouillage::removeService(openServiceFails), removed) << "error " << error;
    }
}

TEST_F(UnlockService, FailedInstallShowsTheMessageBoxAndExitsWithOne) {
    // The installed program's place is held open without sharing, so the copy fails.
    ASSERT_TRUE(CreateDirectoryW(installFolder().c_str(), nullptr));
    const std::wstring installed = installFolder() + L"\\deverrouillage.exe";
    HANDLE held = CreateFileW(installed.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ChildProgram installer(kProgram, L"--installer");
    HWND box = nullptr;
    EXPECT_TRUE(waitFor([&] { return (box = FindWindowW(L"#32770", L"Velmora")) != nullptr; }, 10000));
    if (box) {
        wchar_t text[256] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 256);
        EXPECT_EQ(std::wstring(text), L"Le d\u00e9verrouillage \u00e0 distance n'a pas pu \u00eatre modifi\u00e9.");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    EXPECT_EQ(installer.wait(10000), 1u);
    CloseHandle(held);
    EXPECT_FALSE(queryService().has_value());
}

TEST_F(UnlockService, StopWhileWaitingForAClientEndsPromptlyAndClosesThePipe) {
    install();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(waitFor(
        [&] { return QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED; }, 5000));
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_FALSE(velmora::win::isAvailable());
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST_F(UnlockService, EmptyOrOversizedRequestsGetNoReplyAndTheNextClientIsServed) {
    install();
    struct Case {
        const char* what;
        std::size_t bytes;
    };
    for (const Case& c :
         {Case{"empty", 0}, Case{"257 bytes", 257}, Case{"258 bytes (129 units)", 258}, Case{"1000 bytes", 1000}}) {
        ReadOutcome outcome = ReadOutcome::Failed;
        EXPECT_EQ(ask(std::vector<unsigned char>(c.bytes, 0x31), &outcome), std::nullopt) << c.what;
        // A long write may itself fail once the server has hung up.
        EXPECT_TRUE(outcome == ReadOutcome::Closed || outcome == ReadOutcome::Failed) << c.what;
        ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    }
    // 128 code units, the largest request, is served.
    EXPECT_EQ(ask(utf16le(std::wstring(128, L'7'))), 2);
}

TEST_F(UnlockService, SilentClientIsDroppedAfterThreeSecondsAndTheNextIsServed) {
    install();
    auto silent = PipeClient::connect(kPipeName);
    ASSERT_TRUE(silent.has_value());
    const auto start = std::chrono::steady_clock::now();
    // One client at a time: the pipe is busy meanwhile.
    EXPECT_FALSE(PipeClient::tryConnect(kPipeName).has_value());
    EXPECT_FALSE(velmora::win::_ask(u"1234", kPipeName, fakeServerSessionZero) >= 0);
    EXPECT_EQ(silent->read(10000).outcome, ReadOutcome::Closed);
    const double waited = secondsSince(start);
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 6.0);
    EXPECT_EQ(ask(utf16le(L"1234")), 2);
}

TEST_F(UnlockService, ClientThatNeverHangsUpIsDisconnectedAfterThreeSeconds) {
    install();
    auto client = PipeClient::connect(kPipeName);
    ASSERT_TRUE(client.has_value());
    ASSERT_TRUE(client->write(utf16le(L"1234")));
    auto reply = client->read(10000);
    ASSERT_EQ(reply.outcome, ReadOutcome::Reply);
    EXPECT_EQ(reply.bytes, std::vector<unsigned char>{2});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->read(10000).outcome, ReadOutcome::Closed);
    const double waited = secondsSince(start);
    EXPECT_GT(waited, 2.5);
    EXPECT_LT(waited, 6.0);
}

// The application's client against the real service.
TEST_F(UnlockService, ClientRefusesWineServerSessionAndTakesReplyTwoAsFailure) {
    install();
    // Wine says every pipe server runs in session 1: the real check refuses it.
    EXPECT_EQ(velmora::win::_ask(u"1234"), -1);
    ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    EXPECT_FALSE(velmora::win::unlock(UnlockSecret(u"1234")).get());
    // The client asks once and never waits: let the service listen again first.
    ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    // With the server's session faked as 0, the exchange goes through: reply 2 (not locked) ...
    EXPECT_EQ(velmora::win::_ask(u"1234", kPipeName, fakeServerSessionZero), 2);
    ASSERT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 5000));
    // ... which the client takes as a failure.
    EXPECT_FALSE(velmora::win::unlock(UnlockSecret(u"1234"), kPipeName, fakeServerSessionZero).get());
}

TEST_F(UnlockService, ClientWithoutServiceFailsAtOnce) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(velmora::win::isAvailable());
    EXPECT_FALSE(velmora::win::unlock(UnlockSecret(u"1234")).get());
    EXPECT_EQ(velmora::win::_ask(u"1234", kPipeName, fakeServerSessionZero), -1);
    EXPECT_LT(secondsSince(start), 1.0);
}

// setInstalled starts velmora_deverrouillage.exe beside this test program
// through the shell (Wine shows no consent prompt).
TEST_F(UnlockService, SetInstalledInstallsAndRemovesThroughTheShell) {
    const auto start = std::chrono::steady_clock::now();
    velmora::win::setInstalled(true);
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_TRUE(waitFor([] { return velmora::win::isAvailable(); }, 20000));
    velmora::win::setInstalled(false);
    EXPECT_TRUE(waitFor([] { return !queryService().has_value(); }, 20000));
    EXPECT_FALSE(velmora::win::isAvailable());
}
