// Local git state, diff and commit: git's text output parsed line by line.
#include "services/deploy/git_local.h"

#include "services/deploy/trust.h"
#include "json/utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <system_error>
#include <utility>

namespace services::deploy::git_local {

namespace {

using services::git::Hooks;
using services::git::run_git;

constexpr std::string_view blanks = " \t\n\r\f\v";

// Returns a view into the caller's text, which must outlive it. Text of blanks alone gives an
// empty view; past that check a last non-blank is sure to exist.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Leaves leading blanks alone, because the first column of a short status line has a meaning: in "
// M a.cpp" the blank says that nothing is staged.
std::string_view trimmed_end(std::string_view text) {
    const auto last = text.find_last_not_of(blanks);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// Takes the error_code form, so a path that cannot be examined gives false instead of an
// exception. Any existing path passes, not only a folder.
bool folder_readable(const std::filesystem::path& folder) {
    std::error_code error;
    const auto status = std::filesystem::status(folder, error);
    return !error && std::filesystem::exists(status);
}

AppError missing_folder() {
    return AppError::validation("Local path does not exist.");
}

LocalSnapshot not_a_repository() {
    return LocalSnapshot{.note = "Path is not a Git repository."};
}

// The whole token must be a number: "12" gives 12, while "12x", an empty token and a value too
// large for 64 bits give nothing.
std::optional<std::int64_t> parsed_count(std::string_view token) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// Behind and ahead of the branch's upstream, from "<behind>\t<ahead>".
void read_upstream_counts(const std::filesystem::path& folder, const std::string& branch, LocalSnapshot& snapshot) {
    // The upstream stands left of the "...", so the first count is commits only the upstream has
    // (behind) and the second those only HEAD has (ahead): "2\t5" means 2 behind, 5 ahead. Without
    // an upstream git fails and both stay unset.
    auto counts = run_git(folder, {"rev-list", "--left-right", "--count", branch + "@{u}...HEAD"});
    if (!counts)
        return;
    std::vector<std::string_view> tokens;
    std::string_view rest = *counts;
    while (tokens.size() < 2) {
        const auto start = rest.find_first_not_of(blanks);
        if (start == std::string_view::npos)
            break;
        rest.remove_prefix(start);
        // Without a blank after the token, find_first_of gives npos, and the minimum makes the
        // token run to the end of the text.
        const auto end = std::min(rest.find_first_of(blanks), rest.size());
        tokens.push_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
    if (!tokens.empty())
        snapshot.behind = parsed_count(tokens[0]);
    if (tokens.size() > 1)
        snapshot.ahead = parsed_count(tokens[1]);
}

} // namespace

std::optional<std::string> read_commit(const std::filesystem::path& folder, std::string_view ref) {
    // "^{commit}" makes git follow an annotated tag to its commit and refuse a ref that leads to
    // no commit. Such a refusal gives an empty optional, not an error.
    auto out = run_git(folder, {"rev-parse", "--verify", "--quiet", std::string(ref) + "^{commit}"});
    if (!out)
        return std::nullopt;
    const auto first = out->find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::nullopt;
    return out->substr(first, out->find_last_not_of(" \t\r\n") - first + 1);
}

// Only a missing folder is an error. A failing status command gives a snapshot with a note, and
// later git calls that fail just leave their fields unset.
Result<LocalSnapshot> read_local_snapshot(const std::filesystem::path& folder) {
    if (!folder_readable(folder))
        return std::unexpected(missing_folder());
    auto status = run_git(folder, {"status", "--short", "--branch"});
    if (!status)
        return not_a_repository();

    LocalSnapshot snapshot{.repository = true};
    for (const auto line : json::split_lines(*status)) {
        if (line.starts_with("## ")) {
            std::string_view header = line.substr(3);
            // Cuts "main...origin/main [ahead 1]" to "main". A git branch name cannot contain
            // "..", so the first "..." is the separator; without an upstream there is none and the
            // whole header is kept.
            header = trimmed(header.substr(0, header.find("...")));
            if (!header.empty())
                snapshot.branch = std::string(header);
            continue;
        }
        if (trimmed(line).empty())
            continue;
        snapshot.dirty = true;
        if (snapshot.changed_files.size() < changed_files_limit)
            snapshot.changed_files.emplace_back(trimmed_end(line));
    }
    if (!snapshot.branch && !snapshot.dirty)
        return not_a_repository();

    // Fails in a repository without commits, which leaves the revision unset.
    if (auto head = run_git(folder, {"rev-parse", "HEAD"})) {
        if (const auto revision = trimmed(*head); !revision.empty())
            snapshot.revision = std::string(revision);
    }
    if (auto log = run_git(folder, {"log", "--oneline", "-n" + std::to_string(log_entries_limit)})) {
        for (const auto line : json::split_lines(*log))
            if (!line.empty())
                snapshot.log.emplace_back(line);
    }
    if (snapshot.branch)
        read_upstream_counts(folder, *snapshot.branch, snapshot);
    return snapshot;
}

Result<std::string> read_local_diff(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
    if (!folder_readable(folder))
        return std::unexpected(missing_folder());
    std::vector<std::string> args{"diff", "--no-color"};
    if (!paths.empty()) {
        // Ends the options, so git takes what follows as paths even when one starts with "-" or is
        // also a branch name.
        args.emplace_back("--");
        args.insert(args.end(), paths.begin(), paths.end());
    }
    // A failed git call counts as an empty diff, so the folder check above gives this function's
    // only error.
    std::string diff = run_git(folder, args).value_or(std::string());
    if (diff.size() > diff_display_limit_bytes) {
        // The limit applies to git's raw text. The marker is added and secrets are masked
        // afterwards, so the returned text may be longer than the limit.
        diff.resize(json::first_bytes(diff, diff_display_limit_bytes).size());
        diff.append(diff_truncated_marker);
    }
    return trust::redact_diff(diff);
}

// Every refusal comes before "git add", so a rejected request leaves the index as it was.
Result<LocalSnapshot> commit_all(const std::filesystem::path& folder, std::string_view message) {
    if (!folder_readable(folder))
        return std::unexpected(missing_folder());
    const std::string_view subject = trimmed(message);
    if (subject.empty())
        return std::unexpected(AppError::validation("Commit message cannot be empty."));
    if (json::character_count(subject) > commit_message_limit_characters)
        return std::unexpected(AppError::validation("Commit message is too long (max 500 characters)."));

    const auto before = TRY(read_local_snapshot(folder));
    // Checked before dirty: the snapshot of a non-repository carries just a note, and would
    // otherwise be judged as a working tree.
    if (!before.repository)
        return std::unexpected(
            AppError::validation("Local path is not a Git repository. Run `git init` in the project folder first."));
    if (!before.dirty)
        return std::unexpected(AppError::validation("Nothing to commit \u2014 the working tree is clean."));

    // The user's own commit: their hooks run as they would for a commit made by hand.
    TRY(run_git(folder, {"add", "-A"}, Hooks::Repository));
    // When this fails, for example because a hook refuses the commit, the error is returned and
    // the changes stay staged.
    TRY(run_git(folder, {"commit", "-m", std::string(subject)}, Hooks::Repository));
    // Read again, so the caller gets the new revision and log.
    return read_local_snapshot(folder);
}

} // namespace services::deploy::git_local
