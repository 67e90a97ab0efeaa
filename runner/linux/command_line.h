#pragma once

// The runner's command line: `--apres-mise-a-jour PID` (exactly these two
// arguments) waits for the copy that installed an update to end;
// `--minimized` anywhere keeps the window hidden in the tray.

#include <QStringList>

#include <chrono>
#include <optional>

namespace velmora {

struct RunnerArguments {
    std::optional<long long> predecessor; // the pid after --apres-mise-a-jour
    bool minimized = false;
};

// `arguments`: those after the program's name.
RunnerArguments readRunnerArguments(const QStringList& arguments);

// Waits until the process ends or the patience runs out; answers at once for
// a pid that is not a living process. True when it ended (or was not there).
bool waitForProcessEnd(long long pid, std::chrono::milliseconds patience);

} // namespace velmora
