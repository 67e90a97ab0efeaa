#pragma once

// The service's life cycle: install, removal, and the service role.

#include <windows.h>

namespace velmora::deverrouillage {

// How removal opens the service; OpenServiceW but in tests, as Wine grants
// every access and a refusal can only be faked there.
using OpenServiceFn = SC_HANDLE(WINAPI*)(SC_HANDLE manager, LPCWSTR name, DWORD access);

// `--installer` and `--desinstaller`: true on success. The caller shows the failure.
bool installService();
bool removeService(OpenServiceFn openService = OpenServiceW);
void showFailure();

// `--service`: hands the thread to the service control manager; 0 when the
// dispatcher ran and returned, 1 when it could not start.
int runServiceDispatcher();

// The program's roles, chosen by the first argument; the process exit code.
int runCommandLine();

} // namespace velmora::deverrouillage
