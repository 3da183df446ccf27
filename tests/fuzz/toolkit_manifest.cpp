// The toolkit manifest reader (a toolkit folder is outside input): a manifest it accepts is
// written, and the written form reads back to the same records and is written to the same bytes,
// the bytes a signature covers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/toolkit/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace manifest = services::toolkit::manifest;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)manifest::parse_contributes(text);
    const auto first = manifest::parse_manifest(text);
    if (!first)
        return 0;
    (void)first->validate();
    const std::string written = manifest::write_manifest(*first);
    const auto second = manifest::parse_manifest(written);
    if (!second || *second != *first || manifest::write_manifest(*second) != written)
        __builtin_trap();
    return 0;
}
