// The strict JSON reader (every command's argument text and every JSON the program stores or
// receives): a value it accepts is written and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = json::parse(text);
    if (!parsed)
        return 0;
    const std::string written = json::write(*parsed);
    const auto again = json::parse(written);
    if (!again || *again != *parsed)
        __builtin_trap();
    return 0;
}
