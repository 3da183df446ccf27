// An agent's patch as a verified change vets it: normalised, then the files it changes read from
// what was accepted. Whatever passes must be a patch git may be handed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/ai/verified_change/patch.h"

namespace verified_change = services::ai::verified_change;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto patch = verified_change::normalize_patch(text);
    if (!patch)
        return 0;
    if (!patch->ends_with('\n') || patch->ends_with("\n\n"))
        __builtin_trap(); // exactly one final line feed
    const auto files = verified_change::extract_changed_files(*patch);
    if (!files)
        return 0;
    if (files->empty() || files->size() > verified_change::changed_files_max)
        __builtin_trap();
    for (auto file = files->begin(); file != files->end(); ++file) {
        if (!verified_change::validate_relative_patch_path(*file) || std::find(files->begin(), file, *file) != file)
            __builtin_trap(); // every file safe and named once
    }
    return 0;
}
