#pragma once

// The runner's process entry: one instance per user session, the wait for
// the copy an update replaces, then the main window and its message loop.

#include <windows.h>

#include <string>
#include <vector>

namespace velmora::win {

inline constexpr wchar_t kInstanceMutex[] = L"Local\\VelmoraInstance";

// This process's command line split by the shell's rules, program name first.
std::vector<std::wstring> commandLineArguments();
// A process's full image path; empty when it cannot be opened for a limited query.
std::wstring processImagePath(DWORD processId);
// Shows and brings forward the first main window whose process runs this very
// executable; false when there is none.
bool activateRunningCopy();

// The whole entry: 0 after a normal run or when another copy was brought
// forward, 1 when the main window could not be created.
int runnerMain();

} // namespace velmora::win
