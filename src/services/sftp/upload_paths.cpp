// The path rules of a directory upload: remote directory chains and exclude patterns.
#include "services/sftp/upload_paths.h"

#include <cstdint>

#include "json/utf8.h"
#include "storage/models/common.h"

namespace services::ssh::client {

namespace {

// The code points of valid UTF-8 text.
std::u32string code_points(std::string_view text) {
    std::u32string points;
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > text.size())
            length = text.size() - i;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        points.push_back(value);
        i += length;
    }
    return points;
}

// The text without Unicode white space at either end. Input that is not UTF-8 is decoded first.
std::string trim_unicode_space(std::string_view raw) {
    return storage::models::optional(json::to_utf8_lossy(raw)).value_or(std::string());
}

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

// Anchored match of the whole path against the whole pattern, one row of flags per pattern
// prefix: linear in the product of the lengths whatever the number of stars.
bool wildcard_matches(std::string_view path_text, std::string_view pattern_text) {
    const auto path = code_points(json::to_utf8_lossy(path_text));
    const auto pattern = code_points(json::to_utf8_lossy(pattern_text));
    // previous[j]: the pattern prefix before this row matches the first j characters of the path.
    std::vector<bool> previous(path.size() + 1, false);
    std::vector<bool> current(path.size() + 1, false);
    previous[0] = true;
    for (const char32_t p : pattern) {
        current[0] = p == U'*' && previous[0];
        for (std::size_t j = 1; j <= path.size(); ++j) {
            if (p == U'*')
                current[j] = previous[j] || current[j - 1];
            else if (p == U'?')
                current[j] = previous[j - 1];
            else
                current[j] = previous[j - 1] && p == path[j - 1];
        }
        previous.swap(current);
    }
    return previous[path.size()];
}

} // namespace

std::vector<std::string> sftp_segments(std::string_view path) {
    const std::string trimmed = trim_unicode_space(path);
    std::vector<std::string> segments;
    std::string prefix = !trimmed.empty() && trimmed.front() == '/' ? "/" : "";
    std::string_view rest = trimmed;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (piece.empty())
            continue;
        if (prefix.empty())
            prefix = piece;
        else if (prefix == "/")
            prefix += piece;
        else
            prefix.append("/").append(piece);
        segments.push_back(prefix);
    }
    return segments;
}

bool path_matches_exclude(std::string_view relative_path, std::string_view pattern_text) {
    const std::string_view path = trim_slashes(relative_path);
    const std::string trimmed_pattern = trim_unicode_space(pattern_text);
    const std::string_view pattern = trim_slashes(trimmed_pattern);
    if (pattern.empty())
        return false;

    if (pattern.size() > 2 && pattern.ends_with("/**")) {
        std::string_view base = pattern;
        while (base.ends_with("/**"))
            base.remove_suffix(3);
        while (base.ends_with('/'))
            base.remove_suffix(1);
        return path == base || (path.size() > base.size() && path.starts_with(base) && path[base.size()] == '/');
    }
    if (pattern.find_first_of("/*?") != std::string_view::npos)
        return wildcard_matches(path, pattern);
    return path == pattern ||
           (path.size() > pattern.size() && path.ends_with(pattern) && path[path.size() - pattern.size() - 1] == '/');
}

} // namespace services::ssh::client
