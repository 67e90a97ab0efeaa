#include "runner/windows/window_rules.h"

namespace velmora::win {

Project projectBeside(const std::wstring& executable, std::vector<std::string> arguments) {
    const std::size_t slash = executable.find_last_of(L"\\/");
    const std::wstring data =
        (slash == std::wstring::npos ? std::wstring() : executable.substr(0, slash + 1)) + L"data";
    return {data + L"\\orvane_assets", data + L"\\icudtl.dat", data + L"\\app.so", std::move(arguments)};
}

int scaledToDpi(int logical, std::uint32_t dpi) {
    const double factor = static_cast<double>(dpi) / 96.0;
    return static_cast<int>(logical * factor);
}

std::optional<int> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme) {
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0 ? 1 : 0;
}

} // namespace velmora::win
