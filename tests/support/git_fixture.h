// Real git repositories in temporary folders for the tests that run the local git: a fixed
// identity and no configuration of the machine or the user, so every run sees the same git.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/run.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test_support {

// Runs git in the folder and fails the test when it does not succeed; its standard output.
inline std::string git(const std::filesystem::path& folder, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", folder.string()});
    auto output = process::run_blocking({.argv = args});
    EXPECT_TRUE(output.has_value());
    if (!output)
        return {};
    EXPECT_TRUE(output->status.success()) << output->err;
    return output->out;
}

inline std::string trimmed_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// A repository on branch main; with `commits`, that many commits of one file each.
inline std::filesystem::path make_repository(const std::filesystem::path& folder, int commits = 0) {
    std::filesystem::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    for (int index = 0; index < commits; ++index) {
        write_file(folder / ("file" + std::to_string(index) + ".txt"), "line\n");
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", "commit " + std::to_string(index)});
    }
    return folder;
}

class GitTest : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return m_root.path(); }

private:
    TempDir m_root;
    ScopedEnv m_no_system{"GIT_CONFIG_NOSYSTEM", "1"};
    ScopedEnv m_no_global{"GIT_CONFIG_GLOBAL", "/dev/null"};
    ScopedEnv m_author{"GIT_AUTHOR_NAME", "Git Test"};
    ScopedEnv m_author_email{"GIT_AUTHOR_EMAIL", "git@test.invalid"};
    ScopedEnv m_committer{"GIT_COMMITTER_NAME", "Git Test"};
    ScopedEnv m_committer_email{"GIT_COMMITTER_EMAIL", "git@test.invalid"};
};

} // namespace test_support
