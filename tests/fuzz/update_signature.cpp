// The minisign signature and public key files of an update: the input is split at its first NUL
// into a signature file and a public key file (each Base64-encoded here, as the manifest and the
// build carry them) and the signature checked over a fixed package.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <sodium.h>

#include "shell/update_formats.h"

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sodium_init() < 0)
        __builtin_trap();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\0');
    const std::string_view signature = text.substr(0, split);
    const std::string_view key = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    (void)shell::updater::verify_package("the package\n", base64(signature), base64(key));
    // The raw text as given, in case it is itself Base64.
    (void)shell::updater::verify_package("the package\n", signature, key);
    return 0;
}
