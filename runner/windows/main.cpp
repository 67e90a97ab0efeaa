// velmora.exe: the Windows runner.
#include "runner/windows/runner_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return velmora::win::runnerMain();
}
