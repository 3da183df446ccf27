// Address parsing through libcurl's URL API, so that what is checked is what is requested.
#include "net/address.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "runtime/system_text.h"

namespace net::detail {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK)
        return std::nullopt;
    const CurlText text(raw);
    return std::string(text.get());
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

std::expected<Address, std::string> parse_address(std::string_view text, const Address* base) {
    // Schemes libcurl was not built for are read too, to be refused with our own words.
    constexpr unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
    const UrlPtr url(curl_url());
    if (!url)
        return std::unexpected(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
    if (base) {
        if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base->url.c_str(), flags); code != CURLUE_OK)
            return std::unexpected(curl_url_strerror(code));
    }
    // libcurl reads the text as a C string: cut short at a NUL byte it would name another place.
    if (!runtime::fits_c_string(text))
        return std::unexpected(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    const std::string copy(text);
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), flags); code != CURLUE_OK)
        return std::unexpected(curl_url_strerror(code));

    auto normalised = part(url.get(), CURLUPART_URL, 0);
    auto scheme = part(url.get(), CURLUPART_SCHEME, 0);
    if (!normalised || !scheme)
        return std::unexpected(curl_url_strerror(CURLUE_MALFORMED_INPUT));
    return Address{
        .url = std::move(*normalised),
        .scheme = lower(std::move(*scheme)),
        .host = lower(part(url.get(), CURLUPART_HOST, 0).value_or("")),
        .port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or(""),
    };
}

} // namespace net::detail
