/*
 * Finds which of a fixed table of coding agents are installed on this machine, and where.
 * search_directories builds one ordered folder list from PATH, the tool folders under the home
 * folder and fixed system folders; find_executable walks it with a runtime's file names, and the
 * first hit becomes that runtime's path. The whole table is resolved against one shared list, a
 * single id against a list built for that call. Nothing is kept between calls, so a changed
 * environment or a new install shows at the next one.
 */
#include "services/ai/agents/agent_runtimes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <ranges>
#include <system_error>

#include "json/utf8.h"

namespace services::ai::agent_runtimes {

namespace {

namespace fs = std::filesystem;

// The ".exe" and ".cmd" names match only a file of exactly that name here.
constexpr std::array<std::string_view, 3> codex_names{"codex", "codex.exe", "codex.cmd"};
constexpr std::array<std::string_view, 3> claude_names{"claude", "claude.exe", "claude.cmd"};
constexpr std::array<std::string_view, 3> cursor_agent_names{"cursor-agent", "cursor-agent.exe", "cursor-agent.cmd"};
constexpr std::array<std::string_view, 3> cursor_names{"cursor", "cursor.exe", "cursor.cmd"};
constexpr std::array<std::string_view, 6> t3_code_names{"t3",     "t3code",     "t3-code",
                                                        "t3.exe", "t3code.exe", "t3-code.exe"};

// The row order is the order of discover_agent_runtimes' result. Ids must be distinct, because the
// lookup by id stops at the first match.
constexpr std::array<AgentRuntimeSpec, 5> runtime_specs{{
    {"codex", "Codex CLI", "cli", codex_names},
    {"claude", "Claude Code", "cli", claude_names},
    {"cursor_agent", "Cursor Agent", "cli", cursor_agent_names},
    {"cursor", "Cursor", "desktop", cursor_names},
    {"t3_code", "T3 Code", "cli", t3_code_names},
}};

// Where the user's own tools are usually installed, under the home folder.
constexpr std::array<std::string_view, 4> home_tool_folders{".local/bin", ".cargo/bin", ".npm-global/bin",
                                                            ".local/share/pnpm"};
constexpr std::array<std::string_view, 4> system_folders{"/usr/local/bin", "/usr/bin", "/opt/homebrew/bin",
                                                         "/opt/local/bin"};

// Only absolute folders are searched: a relative one would make the working folder decide which
// program is handed the user's context.
std::optional<fs::path> absolute_folder(std::string_view text) {
    fs::path folder(text);
    // An empty PATH entry is dropped here too, since an empty path is not absolute:
    // "/usr/bin::/bin" yields two folders.
    if (!folder.is_absolute())
        return std::nullopt;
    return folder;
}

// HOME, or USERPROFILE when HOME is not set at all.
std::optional<fs::path> home_folder() {
    // A HOME that is set but empty or relative gives no home folder at all; USERPROFILE is not
    // tried then.
    if (const char* home = std::getenv("HOME"))
        return absolute_folder(home);
    if (const char* profile = std::getenv("USERPROFILE"))
        return absolute_folder(profile);
    return std::nullopt;
}

// The "bin" folders of the Node versions a version manager installed, in descending text order.
std::vector<fs::path> node_version_folders(const fs::path& home) {
    std::vector<fs::path> folders;
    std::error_code error;
    fs::directory_iterator versions(home / ".nvm/versions/node", error);
    // A missing or unreadable versions folder simply means no extra folders.
    if (error)
        return folders;
    // Stepped with an error code: a failed read ends the listing instead of throwing.
    for (; versions != fs::directory_iterator(); versions.increment(error))
        folders.push_back(versions->path() / "bin");
    // Directory listings come in no particular order, so sorting makes the search repeatable.
    // "v20.1.0" comes before "v18.2.0"; as text, "v9.0.0" comes before both.
    std::ranges::sort(folders, std::greater<>{});
    return folders;
}

// The folder's components without empty and "." ones, so that "/usr/bin", "/usr/bin/" and
// "/usr/./bin" compare equal; nothing is resolved on disk.
fs::path comparison_form(const fs::path& directory) {
    // A trailing slash shows up as an empty last component, which is why empty ones are skipped.
    // ".." is kept, so "/usr/lib/../bin" and "/usr/bin" count as different folders.
    fs::path form;
    for (const fs::path& component : directory) {
        if (component.empty() || component == ".")
            continue;
        form /= component;
    }
    return form;
}

bool is_executable_file(const fs::path& candidate) {
    std::error_code error;
    // status follows symbolic links, so a link to a program counts, while a directory or a
    // dangling link does not.
    const fs::file_status status = fs::status(candidate, error);
    if (error || !fs::is_regular_file(status))
        return false;
    constexpr fs::perms any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    // One execute bit of the three is enough: mode 0700 passes, 0644 does not. Whether the current
    // user holds that bit is not checked.
    return (status.permissions() & any_execute) != fs::perms::none;
}

AgentRuntimeInfo resolve_runtime(const AgentRuntimeSpec& spec, const std::vector<fs::path>& directories) {
    AgentRuntimeInfo info{std::string(spec.id), std::string(spec.label), std::string(spec.kind), false, std::nullopt};
    // installed and executable_path are set together, so a path is present exactly when installed
    // is true.
    if (auto found = find_executable(directories, spec.executables)) {
        info.installed = true;
        info.executable_path = json::to_utf8_lossy(found->native());
    }
    return info;
}

} // namespace

std::span<const AgentRuntimeSpec> agent_runtime_specs() {
    return runtime_specs;
}

void push_unique(std::vector<std::filesystem::path>& directories, std::set<std::filesystem::path>& seen,
                 std::filesystem::path directory) {
    // The cleaned form only decides whether the folder is a repeat; the list receives the folder
    // as it was given. The first spelling and its place in the order win, so both containers must
    // be passed together throughout one search.
    if (!seen.insert(comparison_form(directory)).second)
        return;
    directories.push_back(std::move(directory));
}

std::vector<std::filesystem::path> search_directories() {
    std::vector<fs::path> directories;
    std::set<fs::path> seen;
    // The order of these blocks is the search priority: PATH first, then the home folders, the
    // Node versions and the system folders. An unset PATH only skips its own block.
    if (const char* path = std::getenv("PATH")) {
        for (const auto entry : std::string_view(path) | std::views::split(':'))
            if (auto folder = absolute_folder(std::string_view(entry.begin(), entry.end())))
                push_unique(directories, seen, std::move(*folder));
    }
    if (const auto home = home_folder()) {
        for (const std::string_view folder : home_tool_folders)
            push_unique(directories, seen, *home / folder);
        for (fs::path& folder : node_version_folders(*home))
            push_unique(directories, seen, std::move(folder));
    }
    for (const std::string_view folder : system_folders)
        push_unique(directories, seen, fs::path(folder));
    return directories;
}

std::optional<std::filesystem::path> find_executable(const std::vector<std::filesystem::path>& directories,
                                                     std::span<const std::string_view> names) {
    // Folders are the outer loop, so an earlier folder beats an earlier name: "codex.cmd" in the
    // first folder is chosen over "codex" in the second.
    for (const fs::path& directory : directories) {
        for (const std::string_view name : names) {
            fs::path candidate = directory / name;
            if (is_executable_file(candidate))
                return candidate;
        }
    }
    return std::nullopt;
}

std::vector<AgentRuntimeInfo> discover_agent_runtimes() {
    // Built once, so every runtime is looked up in the same folders and the disk listing is not
    // repeated per row.
    const std::vector<fs::path> directories = search_directories();
    std::vector<AgentRuntimeInfo> runtimes;
    runtimes.reserve(runtime_specs.size());
    for (const AgentRuntimeSpec& spec : runtime_specs)
        runtimes.push_back(resolve_runtime(spec, directories));
    return runtimes;
}

std::optional<AgentRuntimeInfo> discover_agent_runtime(std::string_view id) {
    const auto spec = std::ranges::find(runtime_specs, id, &AgentRuntimeSpec::id);
    // No value means the id is not in the table, which is compared exactly, case included. A known
    // runtime that is not installed still gives an entry, with installed false.
    if (spec == runtime_specs.end())
        return std::nullopt;
    return resolve_runtime(*spec, search_directories());
}

} // namespace services::ai::agent_runtimes
