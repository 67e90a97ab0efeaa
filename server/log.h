#pragma once

// One line per event on standard error, with a UTC time stamp. Secrets never go here.

#include <string_view>

namespace velmora::server {
void logLine(std::string_view label, std::string_view text);
}
