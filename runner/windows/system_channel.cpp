#include "runner/windows/system_channel.h"

#include "platform/windows/registry.h"
#include "runner/windows/command_lines.h"
#include "runner/windows/mac_addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

namespace velmora::win {

using orvane::Value;

SystemChannel::SystemChannel(orvane::Messenger& messenger, Options options)
    : _messenger(&messenger), _options(std::move(options)), _cover(_options.setDisplayAffinity) {
    if (_options.executable.empty())
        _options.executable = modulePath().value_or(std::wstring());
    if (!_options.startProcess)
        _options.startProcess = startWithoutWindow;
    namespace system = channels::system;
    _table.on(system::autostart, [this] { return autostart(); })
        .on(
            system::setAutostart, [this](bool on) { return setAutostart(on); }, [] { return false; })
        .on(system::macs,
            [] {
                Value::List list;
                for (std::string& mac : macs())
                    list.emplace_back(std::move(mac));
                return list;
            })
        .on(
            system::screenArea,
            [](std::int64_t index) {
                Value::List list;
                for (int v : screenArea(index))
                    list.emplace_back(v);
                return list;
            },
            [] { return Value::List{}; })
        .on(system::clipboardStamp, [] { return clipboardStamp(); })
        .on(
            system::setPrivacy, [this](bool on) { return _cover.setOn(on); },
            [this] { return _cover.window() != nullptr; })
        .on(
            system::setInputBlocked, [this](bool on) { return _hooks.setBlocked(on); },
            [this] { return _hooks.blocked(); })
        .on(system::lock, [] { return LockWorkStation() != FALSE; })
        .on(system::restart, [this] { return shutdownWith(L"/g"); })
        .on(system::shutdown, [this] { return shutdownWith(L"/sg"); });
    _messenger->setSyncHandler(std::string(system::channel),
                               [this](const orvane::MethodCall& call) { return handle(call); });
}

SystemChannel::~SystemChannel() {
    _cover.setOn(false);
    _hooks.setBlocked(false);
    _messenger->removeHandler(std::string(channels::system::channel));
}

std::optional<std::wstring> SystemChannel::modulePath() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size())
        return std::nullopt;
    path.resize(n);
    return path;
}

bool SystemChannel::autostart() const {
    if (_options.executable.empty())
        return false;
    const auto value = readString(HKEY_CURRENT_USER, kRunKey, kRunValue, 4096);
    return value && *value == autostartCommand(_options.executable);
}

bool SystemChannel::setAutostart(bool on) {
    if (!on)
        return deleteValue(HKEY_CURRENT_USER, kRunKey, kRunValue);
    if (_options.executable.empty())
        return false;
    return writeString(HKEY_CURRENT_USER, kRunKey, kRunValue, autostartCommand(_options.executable));
}

std::vector<std::string> SystemChannel::macs() {
    MIB_IF_TABLE2* table = nullptr;
    if (GetIfTable2(&table) != NO_ERROR || !table)
        return {};
    std::vector<InterfaceRow> rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IF_ROW2& r = table->Table[i];
        InterfaceRow row;
        row.hardwareInterface = r.InterfaceAndOperStatusFlags.HardwareInterface != 0;
        row.filterInterface = r.InterfaceAndOperStatusFlags.FilterInterface != 0;
        row.type = r.Type;
        const ULONG length = r.PhysicalAddressLength <= sizeof r.PhysicalAddress ? r.PhysicalAddressLength : 0;
        row.address.assign(r.PhysicalAddress, r.PhysicalAddress + length);
        rows.push_back(std::move(row));
    }
    FreeMibTable(table);
    return physicalMacs(rows);
}

std::vector<int> SystemChannel::screenArea(std::int64_t index) {
    if (index < 0 || index > 0x7FFFFFFF)
        return {};
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesW(nullptr, static_cast<DWORD>(index), &device, 0) ||
        !(device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP))
        return {};
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(device.DeviceName, ENUM_CURRENT_SETTINGS, &mode))
        return {};
    return {static_cast<int>(mode.dmPosition.x),  static_cast<int>(mode.dmPosition.y),
            static_cast<int>(mode.dmPelsWidth),   static_cast<int>(mode.dmPelsHeight),
            GetSystemMetrics(SM_XVIRTUALSCREEN),  GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

std::int64_t SystemChannel::clipboardStamp() {
    static const UINT excluded = RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing");
    static const UINT history = RegisterClipboardFormatW(L"CanIncludeInClipboardHistory");
    // The marks' values are not examined: their presence is enough.
    if ((excluded && IsClipboardFormatAvailable(excluded)) || (history && IsClipboardFormatAvailable(history)))
        return -1;
    return static_cast<std::int64_t>(GetClipboardSequenceNumber() & 0x7FFFFFFFu);
}

bool SystemChannel::startWithoutWindow(const std::wstring& application, const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine; // CreateProcessW may write into it
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool SystemChannel::shutdownWith(const wchar_t* argument) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return false;
    return _options.startProcess(std::wstring(folder, n) + L"\\shutdown.exe", shutdownCommandLine(argument));
}

} // namespace velmora::win
