/*
 * Turns a git-push profile into the argument vector of one git push, refusing it first if its
 * strategy, URL or branch cannot be used. The checks stop at the first failure, and the URL is
 * only read once it is known to be present. Both texts are built from the same fields as the
 * vector.
 */
#include "services/deploy/git_push.h"

#include "services/deploy/git_branch.h"

namespace services::deploy::git_push {

Result<GitPushArgv> build_git_push_argv(const GitPushProfile& profile) {
    if (profile.sync_strategy != "git_push")
        return std::unexpected(AppError::validation("build_git_push_argv requires the git_push sync strategy."));
    if (!profile.bare_repo_url)
        return std::unexpected(AppError::validation("git push profiles need a bareRepoUrl."));
    const std::string& url = *profile.bare_repo_url;
    if (url.empty())
        return std::unexpected(AppError::validation("bareRepoUrl cannot be empty."));
    if (profile.branch.empty())
        return std::unexpected(AppError::validation("Branch cannot be empty."));
    // A URL read as an option could change what git does.
    if (url.starts_with('-') || url.find('\n') != std::string::npos)
        return std::unexpected(AppError::validation("bareRepoUrl must not start with '-' or contain a newline."));
    // Checked again for a profile stored before the rule: "*" would push every local branch.
    TRY(git_branch::check(profile.branch));

    GitPushArgv out;
    // With refs/heads/ on both sides the refspec can only mean a branch, even where a tag shares
    // the name: "main" gives "refs/heads/main:refs/heads/main". --no-verify skips the local
    // pre-push hook.
    out.argv = {"git",
                "-C",
                profile.local_path,
                "push",
                "--no-verify",
                "--follow-tags",
                url,
                "refs/heads/" + profile.branch + ":refs/heads/" + profile.branch};
    for (const auto& arg : out.argv) {
        if (!out.command_line.empty())
            out.command_line += ' ';
        out.command_line += arg;
    }
    // The display text shortens the refspec to "main:main".
    out.display = "git -C " + profile.local_path + " push --no-verify --follow-tags " + url + " " + profile.branch +
                  ":" + profile.branch;
    return out;
}

} // namespace services::deploy::git_push
