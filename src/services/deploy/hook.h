// The git post-receive hook of a git-push deployment and the remote command that installs it.
// Everything embedded is checked first. Pure functions; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"

namespace services::deploy::hook {

// The hook's inputs, each checked for embedding.
struct HookInputs {
    // The folder the branch is checked out into; its .git is the bare repository that receives.
    std::string work_tree{};
    std::string branch{};
    std::optional<std::string> remote_build_command{};
    std::optional<std::string> restart_command{};

    // From the profile's remote path, branch, remote build and restart commands as stored.
    // VALIDATION naming the first field that cannot be embedded safely.
    static Result<HookInputs> from_profile(std::string_view remote_path, std::string_view branch,
                                           const std::optional<std::string>& remote_build_command,
                                           const std::optional<std::string>& restart_command);
};

// Appends the text in single quotes (each single quote as '\'').
void shell_quote(std::string_view text, std::string& out);

// Refuses an empty value, one over 256 bytes, and any character outside [A-Za-z0-9/._- ].
Result<void> assert_safe_token(std::string_view label, std::string_view value);
// Refuses an empty command, one over 256 bytes, line breaks, command substitution, and ")" when
// it is embedded inside a subshell.
Result<void> assert_safe_command(std::string_view label, std::string_view value, bool in_subshell);

// The hook script, ending with a line feed.
std::string render_post_receive(const HookInputs& inputs);
// The remote command that writes the script to the hook path through a quoted here-document and
// makes it executable.
std::string render_install_command(std::string_view hook_path, std::string_view script);

} // namespace services::deploy::hook
