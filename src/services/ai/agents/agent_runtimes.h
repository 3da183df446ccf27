// The coding-agent programs the assistant can hand a task to, and where each is installed: searched
// anew on every call in PATH, the user's tool folders and the usual system folders.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace services::ai::agent_runtimes {

// One supported agent program: its id, label, kind ("cli" or "desktop") and the file names it
// may be installed under, in search order.
struct AgentRuntimeSpec {
    std::string_view id;
    std::string_view label;
    std::string_view kind;
    std::span<const std::string_view> executables;
};

// The five supported programs, in the order the page lists them.
std::span<const AgentRuntimeSpec> agent_runtime_specs();

// One program as found. JSON keys in order: id, label, runtimeKind, installed, executablePath
// (null when not installed).
struct AgentRuntimeInfo {
    std::string id;
    std::string label;
    std::string runtime_kind;
    bool installed = false;
    std::optional<std::string> executable_path;

    bool operator==(const AgentRuntimeInfo&) const = default;
};

// The folders searched, in order, each once: PATH's, the home folder's tool folders (HOME, else
// USERPROFILE), its Node versions', then the system's; relative and blank ones are left out.
std::vector<std::filesystem::path> search_directories();
// The first regular file with an execute bit, folder by folder, then name by name.
std::optional<std::filesystem::path> find_executable(const std::vector<std::filesystem::path>& directories,
                                                     std::span<const std::string_view> names);
// Appends the folder unless an equal one (component by component) was appended before.
void push_unique(std::vector<std::filesystem::path>& directories, std::set<std::filesystem::path>& seen,
                 std::filesystem::path directory);

// Every supported program, installed or not, in table order. Blocks on the file system.
std::vector<AgentRuntimeInfo> discover_agent_runtimes();
// The program with exactly this id (the caller trims it), or none.
std::optional<AgentRuntimeInfo> discover_agent_runtime(std::string_view id);

} // namespace services::ai::agent_runtimes
