/*
 * Decides whether OpenGL can only draw in software here. One function collects the facts from the
 * environment and /dev into a plain struct; the other judges that struct alone, so any machine can
 * be described by hand.
 */
#include "shell/graphics.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace shell {

namespace {

// Mesa's reading of a boolean variable: these spellings mean yes, anything else means no.
bool mesa_says_yes(std::string value) {
    // tolower is undefined for negative values, hence the unsigned char. "TRUE" counts as yes,
    // "on" does not.
    std::ranges::transform(value, value.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    constexpr std::array<std::string_view, 4> yes{"1", "true", "y", "yes"};
    return std::ranges::find(yes, value) != yes.end();
}

} // namespace

bool software_graphics_only(const GraphicsMachine& machine) {
    if (mesa_says_yes(machine.always_software))
        return true;
    // This comes after the forced-software test, so that setting wins even with NVIDIA's driver
    // present.
    if (machine.nvidia_control)
        return false;
    // Mesa's hardware drivers all draw through a DRM render node.
    return std::ranges::none_of(machine.dri_devices,
                                [](const std::string& name) { return name.starts_with("renderD"); });
}

GraphicsMachine read_graphics_machine() {
    GraphicsMachine machine;
    if (const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE"); value != nullptr)
        machine.always_software = value;
    // With an error code, a missing /dev/dri leaves the list empty instead of throwing.
    std::error_code error;
    for (std::filesystem::directory_iterator entry{"/dev/dri", error}, end; !error && entry != end;
         entry.increment(error))
        machine.dri_devices.push_back(entry->path().filename().string());
    machine.nvidia_control = std::filesystem::exists("/dev/nvidiactl", error);
    return machine;
}

} // namespace shell
