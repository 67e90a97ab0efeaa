#pragma once

// The command texts the system channel hands to Windows. Portable, tested in
// both lanes.

#include <string>

namespace velmora::win {

// The start-up value's expected content: quote, path, quote, " --minimized".
std::wstring autostartCommand(const std::wstring& executable);
// "shutdown.exe /g /t 5" and the like.
std::wstring shutdownCommandLine(const std::wstring& argument);

} // namespace velmora::win
