#pragma once

// The service's life cycle: install, removal, and the service role.

namespace velmora::deverrouillage {

// `--installer` and `--desinstaller`: true on success. The caller shows the failure.
bool installService();
bool removeService();
void showFailure();

// `--service`: hands the thread to the service control manager; 0 when the
// dispatcher ran and returned, 1 when it could not start.
int runServiceDispatcher();

// The program's roles, chosen by the first argument; the process exit code.
int runCommandLine();

} // namespace velmora::deverrouillage
