#include "services/deploy/shell_text.h"

#include <algorithm>

namespace services::deploy::shell_text {

namespace {

bool is_bare_safe(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view{"_./:@=-"}.find(c) != std::string_view::npos;
}

std::string releases_dir(std::string_view root) {
    return std::string{root} + "/releases";
}

} // namespace

void shell_quote(std::string_view text, std::string& out) {
    out += '\'';
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
}

std::string shell_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    shell_quote(text, out);
    return out;
}

std::string shell_word(std::string_view word) {
    if (!word.empty() && std::ranges::all_of(word, is_bare_safe))
        return std::string{word};
    return shell_quote(word);
}

std::string prepare_command(std::string_view root, std::string_view release_id) {
    return "mkdir -p " + shell_quote(releases_dir(root) + "/" + std::string{release_id});
}

std::string activate_command(std::string_view root, std::string_view release_id) {
    const std::string release = shell_quote(releases_dir(root) + "/" + std::string{release_id});
    const std::string temporary = shell_quote(std::string{root} + "/current.tmp." + std::string{release_id});
    const std::string current = shell_quote(std::string{root} + "/current");
    // test -d first: a link to a missing release would leave the site dangling.
    return "set -e; test -d " + release + "; ln -sfn " + release + " " + temporary + "; mv -Tf " + temporary + " " +
           current;
}

std::string prune_command(std::string_view root) {
    // Names are filtered to the release id form (rel_<seconds>_<8 hex>), so the loop's words hold
    // no blanks or wildcards, and sorted by their seconds, newest first. The live
    // release is recognised by its name, whatever path `current` was given.
    return "set -e; cd " + shell_quote(releases_dir(root)) + "; live=$(readlink " +
           shell_quote(std::string{root} + "/current") +
           " 2>/dev/null || true); live=${live%/}; live=${live##*/}; "
           "ls -1 | LC_ALL=C grep -E '^rel_[0-9]+_[0-9a-f]{8}$' | LC_ALL=C sort -t _ -k2,2nr -k3,3r | tail -n +" +
           std::to_string(kept_release_count + 1) +
           " | while read -r entry; do if [ \"$entry\" != \"$live\" ]; then rm -rf -- \"$entry\"; fi; done";
}

} // namespace services::deploy::shell_text
