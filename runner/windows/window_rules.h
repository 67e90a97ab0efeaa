#pragma once

// The main window's rules: where the engine's files lie, how logical sizes
// meet a monitor's DPI, and which title bar the app theme asks for.
// Portable, tested in both lanes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::win {

// What the UI engine is started on: its assets, its ICU data, the
// application library, and the arguments for the application's entry.
struct Project {
    std::wstring assets;
    std::wstring icuData;
    std::wstring library;
    std::vector<std::string> arguments;
};

// The project of the "data" folder beside the executable.
Project projectBeside(const std::wstring& executable, std::vector<std::string> arguments);

// A logical length on a monitor of `dpi` dots per inch (96 is 1:1), truncated.
int scaledToDpi(int logical, std::uint32_t dpi);

// The value of DWMWA_USE_IMMERSIVE_DARK_MODE for the app theme's
// AppsUseLightTheme: dark (1) for 0, light (0) otherwise; none when the
// setting could not be read, which leaves the title bar as it is.
std::optional<int> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace velmora::win
