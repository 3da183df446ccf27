// The update manifest (latest.json from the release server), read as the update check reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/update_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)shell::updater::release_from_manifest(text, "1.2.0");
    (void)shell::updater::release_from_manifest(text, "0.0.1-alpha.1+build.5");
    return 0;
}
