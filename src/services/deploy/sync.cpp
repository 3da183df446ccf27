/*
 * Turns an rsync profile and its host into one rsync invocation. source_path picks the local
 * folder or the build artifact, remote_directory shapes the target, and build_rsync_argv joins
 * them with the merged excludes and the ssh transport. The result carries the same call as an
 * argument list, a quoted command line and a display text. build_subprocess wraps an argument list
 * in process options without starting anything.
 */
#include "services/deploy/sync.h"

#include <filesystem>

#include "services/deploy/shell_text.h"
#include "services/deploy/trust.h"

namespace services::deploy::sync {

namespace {

constexpr std::string_view blanks = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// " srv/app " becomes "/srv/app/": trimmed, made absolute and closed with a slash.
std::string remote_directory(std::string_view remote_path) {
    std::string directory{trim(remote_path)};
    if (!directory.starts_with('/'))
        directory.insert(directory.begin(), '/');
    if (!directory.ends_with('/'))
        directory += '/';
    return directory;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty())
            out += separator;
        out += word;
    }
    return out;
}

} // namespace

std::string ensure_trailing_slash(std::string_view path) {
    std::string out{path};
    if (!out.ends_with('/'))
        out += '/';
    return out;
}

// The closing slash makes rsync copy the folder's contents, not the folder itself. The artifact
// path counts only when the profile builds locally.
Result<std::string> source_path(const RsyncProfile& profile) {
    if (!profile.build_local || !profile.artifact_path)
        return ensure_trailing_slash(profile.local_path);
    std::string_view relative = trim(*profile.artifact_path);
    // Leading slashes go because joining an absolute path would discard local_path: "/dist" under
    // "/work/app" has to give "/work/app/dist/".
    while (relative.starts_with('/'))
        relative.remove_prefix(1);
    if (relative.empty())
        return std::unexpected(AppError::validation("artifactPath cannot be empty."));
    const auto joined_path = std::filesystem::path{profile.local_path} / std::filesystem::path{relative};
    return ensure_trailing_slash(joined_path.string());
}

Result<RsyncArgv> build_rsync_argv(const RsyncProfile& profile, const RsyncHost& host, bool dry_run) {
    if (profile.sync_strategy != "rsync")
        return std::unexpected(AppError::validation("Only the rsync sync strategy is implemented in Wave D1."));
    const std::string target = host.username + "@" + host.address + ":" + remote_directory(profile.remote_path);
    const std::string source = TRY(source_path(profile));
    // A profile stored before its patterns were checked for rsync's rules is refused here too.
    TRY(trust::check_no_rsync_rules(profile.exclude_patterns));
    const std::vector<std::string> excludes = trust::merged_excludes(profile.exclude_patterns);

    RsyncArgv out;
    out.argv = {"rsync", "-a", "-i", "-z"};
    if (dry_run)
        out.argv.emplace_back("--dry-run");
    // Counted before the excludes are added, so the display can list the flags apart: with
    // --dry-run the count is 5 and elements 1 to 4 are taken.
    const std::size_t flag_count = out.argv.size();
    for (const auto& pattern : excludes)
        out.argv.push_back("--exclude=" + pattern);
    std::string transport = "ssh";
    if (host.port != 22)
        transport += " -p " + std::to_string(host.port);
    // ssh fails instead of prompting, and refuses a host whose key is not already known.
    transport += " -o BatchMode=yes -o StrictHostKeyChecking=yes";
    out.argv.emplace_back("-e");
    out.argv.push_back(std::move(transport));
    // Ends the options, so a source that begins with a dash is still read as a path.
    out.argv.emplace_back("--");
    out.argv.push_back(source);
    out.argv.push_back(target);

    // The transport argument contains blanks, so shell_word quotes it and it stays one word.
    std::vector<std::string> words;
    for (const auto& arg : out.argv)
        words.push_back(shell_text::shell_word(arg));
    out.command_line = joined(words, " ");

    const std::vector<std::string> flags(out.argv.begin() + 1,
                                         out.argv.begin() + static_cast<std::ptrdiff_t>(flag_count));
    const std::string exclude_text =
        excludes.empty() ? std::string{"(no excludes)"} : "--exclude='" + joined(excludes, "' --exclude='") + "'";
    out.display = "rsync " + joined(flags, " ") + " " + exclude_text + " -- " + source + " → " + target;
    return out;
}

Result<process::Options> build_subprocess(const std::vector<std::string>& argv) {
    if (argv.empty())
        return std::unexpected(AppError::validation("rsync command arguments are empty."));
    return process::Options{.argv = argv};
}

} // namespace services::deploy::sync
