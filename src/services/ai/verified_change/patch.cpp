// The vetting of an agent's patch: one pass of checks in a fixed order, the first refusal wins.
#include "services/ai/verified_change/patch.h"

#include <algorithm>
#include <string>

#include "services/ai/safety/redact.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::verified_change {

namespace {

// Agent output reaches the page redacted: a secret the agent wrote arrives as a marker, which
// would be applied as text.
constexpr std::string_view redaction_marker = "[redacted:";

AppError unsafe_path() {
    return AppError::forbidden("The patch contains an unsafe or repository-internal path.");
}

// The lines of the text: the pieces between line feeds, each without one carriage return at its
// end (also the last piece, which has no line feed).
std::vector<std::string_view> patch_lines(std::string_view text) {
    auto lines = json::split_lines(text);
    if (!lines.empty() && !text.ends_with('\n') && lines.back().ends_with('\r'))
        lines.back().remove_suffix(1);
    return lines;
}

std::string with_line_feeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
            continue;
        out.push_back(text[at]);
    }
    return out;
}

bool holds_secret(std::string_view text) {
    return redact::contains_secret(text) || text.find(redaction_marker) != std::string_view::npos;
}

bool is_binary(std::string_view text) {
    return text.find("GIT binary patch") != std::string_view::npos ||
           text.find("Binary files ") != std::string_view::npos;
}

// A mode line naming a link (" mode 120000" holds no line feed, so a line holds it exactly when the
// text does), or the "index <old>..<new> 120000" line git writes when a link's target changes and
// its mode does not.
bool changes_symbolic_link(std::string_view text) {
    if (text.find(" mode 120000") != std::string_view::npos)
        return true;
    for (const auto line : patch_lines(text))
        if (line.starts_with("index ") && line.ends_with(" 120000"))
            return true;
    return false;
}

// The path of a "--- " or "+++ " line (the rest after its marker up to the first tab), which must
// be /dev/null or carry the side's prefix.
Result<void> validate_side_path(std::string_view rest, std::string_view prefix) {
    const std::string_view path = rest.substr(0, rest.find('\t'));
    if (path == "/dev/null")
        return {};
    if (!path.starts_with(prefix))
        return std::unexpected(AppError::validation("The patch contains an unsupported or malformed file path."));
    return validate_relative_patch_path(path.substr(prefix.size()));
}

Result<void> validate_line(std::string_view line) {
    constexpr std::string_view whole_path_markers[] = {"rename from ", "rename to ", "copy from ", "copy to "};
    if (line.starts_with("--- "))
        return validate_side_path(line.substr(4), "a/");
    if (line.starts_with("+++ "))
        return validate_side_path(line.substr(4), "b/");
    for (const auto marker : whole_path_markers)
        if (line.starts_with(marker))
            return validate_relative_patch_path(line.substr(marker.size()));
    return {};
}

// The two sides of a "diff --git " line: exactly "diff", "--git", "a/<path>" and "b/<path>".
Result<std::pair<std::string_view, std::string_view>> header_paths(std::string_view line) {
    const auto words = storage::models::split_white_space(line);
    if (words.size() != 4 || !words[2].starts_with("a/") || !words[3].starts_with("b/"))
        return std::unexpected(AppError::validation("The patch contains an unsupported diff header."));
    return std::pair{words[2].substr(2), words[3].substr(2)};
}

} // namespace

Result<std::string> normalize_patch(std::string_view patch) {
    std::string text = with_line_feeds(storage::models::trim(patch));
    if (text.empty())
        return std::unexpected(AppError::validation("The agent did not provide a patch."));
    // Before the detectors: their expressions never see a longer text.
    if (json::character_count(text) > patch_max_chars)
        return std::unexpected(AppError::validation("The proposed patch exceeds the " +
                                                    std::to_string(patch_max_chars) + " character review limit."));
    if (holds_secret(text))
        return std::unexpected(AppError::forbidden(
            "The proposed patch appears to contain a credential or secret. Remove it before review."));
    if (is_binary(text))
        return std::unexpected(AppError::validation("Binary patches are not supported in verified change runs."));
    if (changes_symbolic_link(text))
        return std::unexpected(
            AppError::validation("Symbolic-link changes are not supported in verified change runs."));
    TRY(validate_all_patch_paths(text));
    // Trimmed already, and joining CR LF pairs leaves no white space at the end.
    text.push_back('\n');
    return text;
}

Result<std::vector<std::string>> extract_changed_files(std::string_view patch) {
    std::vector<std::string> files;
    const auto add = [&files](std::string_view path) -> Result<void> {
        TRY(validate_relative_patch_path(path));
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.emplace_back(path);
        return {};
    };
    std::string_view removed_side;
    bool has_header = false;
    for (const auto line : patch_lines(patch)) {
        if (line.starts_with("diff --git ")) {
            has_header = true;
            const auto [old_path, new_path] = TRY(header_paths(line));
            TRY(validate_relative_patch_path(old_path));
            TRY(validate_relative_patch_path(new_path));
            TRY(add(new_path));
            continue;
        }
        // git apply also takes a section without a "diff --git " header (a plain "---"/"+++" pair),
        // and a rename's or copy's target: every file it would write is a changed file, so that the
        // review, the limit, the fingerprint and the whitespace check all cover it. For a patch made
        // by git these are the header's files again.
        if (line.starts_with("--- ")) {
            removed_side = line.substr(4, line.substr(4).find('\t'));
        } else if (line.starts_with("+++ ")) {
            const std::string_view added_side = line.substr(4, line.substr(4).find('\t'));
            if (added_side.starts_with("b/"))
                TRY(add(added_side.substr(2)));
            else if (added_side == "/dev/null" && removed_side.starts_with("a/"))
                TRY(add(removed_side.substr(2)));
        } else if (line.starts_with("rename to ")) {
            TRY(add(line.substr(10)));
        } else if (line.starts_with("copy to ")) {
            TRY(add(line.substr(8)));
        }
    }
    if (!has_header)
        return std::unexpected(AppError::validation("Use a standard unified Git diff beginning with `diff --git`."));
    if (files.size() > changed_files_max)
        return std::unexpected(AppError::validation("A verified change may touch at most " +
                                                    std::to_string(changed_files_max) + " files."));
    return files;
}

Result<void> validate_all_patch_paths(std::string_view patch) {
    for (const auto line : patch_lines(patch))
        TRY(validate_line(line));
    return {};
}

Result<void> validate_relative_patch_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos || path.starts_with('/'))
        return std::unexpected(unsafe_path());
    bool first = true;
    for (std::string_view rest = path;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // Doubled and trailing slashes and "./" inside the path name nothing; a leading "./" does.
        const bool ignored = !first && (segment.empty() || segment == ".");
        if (!ignored && (segment == "." || segment == ".." || segment == ".git"))
            return std::unexpected(unsafe_path());
        if (slash == std::string_view::npos)
            return {};
        rest.remove_prefix(slash + 1);
        first = false;
    }
}

} // namespace services::ai::verified_change
