// Looking up and decoding embedded assets with libbrotlidec.
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace shell {

const Asset* find_asset(std::span<const Asset> table, std::string_view path) {
    auto found = std::find_if(table.begin(), table.end(), [&](const Asset& asset) { return asset.path == path; });
    return found == table.end() ? nullptr : &*found;
}

Result<std::string> read_asset(const Asset& asset) {
    std::string decoded(asset.decoded_size, '\0');
    // One byte of room beyond the expected size tells a stream that decodes too long from one
    // that fits exactly.
    decoded.push_back('\0');
    std::size_t decoded_size = decoded.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &decoded_size,
                                                               reinterpret_cast<std::uint8_t*>(decoded.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.decoded_size)
        return std::unexpected(AppError::setup("The embedded file " + std::string(asset.path) + " is damaged."));
    decoded.resize(decoded_size);
    return decoded;
}

} // namespace shell
