#include "runner/windows/command_lines.h"

namespace velmora::win {

std::wstring autostartCommand(const std::wstring& executable) {
    return L"\"" + executable + L"\" --minimized";
}

std::wstring shutdownCommandLine(const std::wstring& argument) {
    return L"shutdown.exe " + argument + L" /t 5";
}

} // namespace velmora::win
