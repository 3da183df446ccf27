// Finding the coding-agent programs: the folders searched and their order, which files count as
// installed programs, and the five answers with their JSON form.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/ai/agents/agent_runtimes.h"
#include "services/ai/agents/agents_json.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace agent_runtimes = services::ai::agent_runtimes;
using test_support::ScopedEnv;
using test_support::TempDir;

// The tail of the search list, in the expected order. With neither PATH nor a home folder it is
// the whole list.
const std::vector<std::string> fixed_folders{"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin", "/opt/local/bin"};

// The mode is set by chmod because the mode of a newly created file also depends on the umask. A
// failed assertion here leaves only this helper, and the calling test goes on.
void write_program(const fs::path& path, mode_t mode = 0755) {
    test_support::write_file(path, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Compared as strings because path equality works on the parts of a path: "/opt//x" and "/opt/x"
// would be equal, and a changed spelling would go unnoticed.
std::vector<std::string> searched_folders() {
    std::vector<std::string> out;
    for (const fs::path& folder : agent_runtimes::search_directories())
        out.push_back(folder.string());
    return out;
}

std::vector<std::string> with_fixed(std::vector<std::string> folders) {
    folders.insert(folders.end(), fixed_folders.begin(), fixed_folders.end());
    return folders;
}

// Of PATH, "/opt/x" and "/usr/bin/" remain, the latter with its slash. "/opt/x/./" and "/opt//x"
// are the first folder again, and the fixed "/usr/bin" is missing from the tail because PATH has
// already named it. Node versions run from high to low as text, which puts v9.5.0 before v22.11.0.
// The tool folders under the home were not created here, so the list names folders without
// checking that they exist.
TEST(AgentRuntimeSearch, PathThenHomeToolsThenNodeVersionsThenSystemFoldersEachOnce) {
    TempDir home;
    for (const char* version : {"v20.18.1", "v9.5.0", "v22.11.0"})
        fs::create_directories(home.path() / ".nvm/versions/node" / version);
    const std::string h = home.path().string();
    // Blank and relative entries would let the working folder pick the program: they are skipped.
    ScopedEnv path("PATH", "/opt/x::./bin:bin:/usr/bin/:/opt/x/./:/opt//x");
    // Both variables are set, and no entry under /profile may appear in the list.
    ScopedEnv home_env("HOME", h);
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(searched_folders(), (std::vector<std::string>{
                                      "/opt/x",
                                      "/usr/bin/",
                                      h + "/.local/bin",
                                      h + "/.cargo/bin",
                                      h + "/.npm-global/bin",
                                      h + "/.local/share/pnpm",
                                      h + "/.nvm/versions/node/v9.5.0/bin",
                                      h + "/.nvm/versions/node/v22.11.0/bin",
                                      h + "/.nvm/versions/node/v20.18.1/bin",
                                      "/usr/local/bin",
                                      "/opt/homebrew/bin",
                                      "/opt/local/bin",
                                  }));
}

TEST(AgentRuntimeSearch, TheHomeFolderComesFromHomeElseUserProfileAndOnlyWhenAbsolute) {
    struct Case {
        const char* name;
        // No value unsets the variable, while an empty string sets it to empty. The two differ:
        // only an unset HOME lets USERPROFILE take over. An empty or relative HOME gives no home
        // tools at all, even beside a usable profile.
        std::optional<std::string> home;
        std::optional<std::string> profile;
        std::vector<std::string> expected;
    };
    // There are no Node entries here or in the /h case, so the test relies on the machine having
    // no .nvm version folders under /p or /h.
    const std::vector<std::string> profile_tools{"/p/.local/bin", "/p/.cargo/bin", "/p/.npm-global/bin",
                                                 "/p/.local/share/pnpm"};
    const Case cases[] = {
        {"nothing set", std::nullopt, std::nullopt, fixed_folders},
        {"profile when home is unset", std::nullopt, "/p", with_fixed(profile_tools)},
        {"home wins over profile", "/h", "/p",
         with_fixed({"/h/.local/bin", "/h/.cargo/bin", "/h/.npm-global/bin", "/h/.local/share/pnpm"})},
        {"empty home is not replaced by profile", "", "/p", fixed_folders},
        {"relative home", "h", "/p", fixed_folders},
        {"relative profile", std::nullopt, "p", fixed_folders},
    };
    // An unset PATH adds nothing, not even the working folder, which leaves only the home and
    // system parts to compare.
    ScopedEnv path("PATH", std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv home("HOME", c.home);
        ScopedEnv profile("USERPROFILE", c.profile);
        EXPECT_EQ(searched_folders(), c.expected);
    }
}

// Three things in the early folder bear a codex name without being programs, and the search has to
// pass them all to reach the late folder.
TEST(AgentRuntimeSearch, OnlyRegularFilesWithAnExecuteBitAreFoundFolderByFolder) {
    TempDir root;
    const fs::path early = root.path() / "early";
    const fs::path late = root.path() / "late";
    fs::create_directories(early);
    fs::create_directories(late);
    write_program(early / "codex", 0644);
    fs::create_directories(early / "codex.exe");
    fs::create_symlink(root.path() / "missing", early / "codex.cmd");
    // Only the group may execute this file, not even its owner. It still counts, because one
    // execute bit of any kind is enough and nobody asks whether the current user could run it.
    write_program(late / "codex", 0010);
    write_program(root.path() / "real-claude");
    // The link is followed to judge the file behind it, but the answer keeps the link's own path.
    fs::create_symlink(root.path() / "real-claude", late / "claude");
    // The two programs lie crosswise to the name order asked for below: "t3" comes first in the
    // names but only exists in the late folder. Finding early/t3code shows that all names are
    // tried in one folder before the next folder is opened.
    write_program(early / "t3code");
    write_program(late / "t3");

    struct Case {
        const char* name;
        std::vector<std::string_view> names;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        // No execute bit, a folder and a broken link in the early folder; a group execute bit later.
        {"codex", {"codex", "codex.exe", "codex.cmd"}, late / "codex"},
        {"a link counts under its own path", {"claude"}, late / "claude"},
        {"the earlier folder wins over an earlier name", {"t3", "t3code"}, early / "t3code"},
        {"nothing", {"cursor"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agent_runtimes::find_executable({early, late}, c.names), c.expected);
    }
}

// Programs that are not found are still answered, with installed false and a null path, so the
// list keeps its length and order on every machine.
TEST(AgentRuntimeDiscovery, AnswersTheFiveProgramsInOrderWithTheirJsonForm) {
    TempDir bin;
    TempDir home;
    write_program(bin.path() / "codex");
    // Reachable only through a relative entry, which is not searched.
    write_program(home.path() / "claude");
    // Written relative to the working folder, the entry really leads to the claude file, so only
    // the rule against relative entries keeps it from being found. HOME names the same folder, but
    // the file lies directly in it and not in one of the tool folders searched below a home.
    const std::string relative_home = fs::relative(home.path(), fs::current_path()).string();
    ScopedEnv path("PATH", relative_home + ":" + bin.path().string());
    ScopedEnv home_env("HOME", home.path().string());

    const auto runtimes = agent_runtimes::discover_agent_runtimes();
    std::string written;
    for (const auto& runtime : runtimes)
        written += json::write(json::encode(runtime)) + "\n";
    EXPECT_EQ(written,
              R"({"id":"codex","label":"Codex CLI","runtimeKind":"cli","installed":true,"executablePath":")" +
                  (bin.path() / "codex").string() + "\"}\n" +
                  R"({"id":"claude","label":"Claude Code","runtimeKind":"cli","installed":false,"executablePath":null})"
                  "\n"
                  R"({"id":"cursor_agent","label":"Cursor Agent","runtimeKind":"cli","installed":false,)"
                  R"("executablePath":null})"
                  "\n"
                  R"({"id":"cursor","label":"Cursor","runtimeKind":"desktop","installed":false,"executablePath":null})"
                  "\n"
                  R"({"id":"t3_code","label":"T3 Code","runtimeKind":"cli","installed":false,"executablePath":null})"
                  "\n");

    // A single lookup gives the same value as the list. An id matches only exactly, so a capital
    // letter or a trailing space yields no value, which is different from a known program that is
    // not installed.
    EXPECT_EQ(agent_runtimes::discover_agent_runtime("codex"), runtimes[0]);
    EXPECT_EQ(agent_runtimes::discover_agent_runtime("claude"), runtimes[1]);
    EXPECT_EQ(agent_runtimes::discover_agent_runtime("Codex"), std::nullopt);
    EXPECT_EQ(agent_runtimes::discover_agent_runtime("codex "), std::nullopt);
}

TEST(AgentRuntimeDiscovery, APathThatIsNotUtf8IsAnsweredWithReplacementCharacters) {
    TempDir root;
    // The byte 0xFF occurs in no valid UTF-8 text, yet a Linux file name may hold it.
    const fs::path folder = root.path() / "bin\xff";
    fs::create_directories(folder);
    write_program(folder / "cursor");
    ScopedEnv path("PATH", folder.string());
    ScopedEnv home("HOME", std::nullopt);
    const auto cursor = agent_runtimes::discover_agent_runtime("cursor");
    // The program is found by the raw bytes of its path, before any replacement takes place.
    ASSERT_TRUE(cursor && cursor->installed);
    // One bad byte becomes U+FFFD, written as the three bytes EF BF BD. The answered path is
    // therefore text to show or encode and no longer names the file on disk.
    EXPECT_EQ(cursor->executable_path, root.path().string() + "/bin\xEF\xBF\xBD/cursor");
}

} // namespace
