// What /proc says about processes: their state, group, session and terminal, and the children of
// this process. For the child-process tests.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace process_test {

struct ProcEntry {
    pid_t pid = -1;
    char state = '?';
    pid_t parent = -1;
    pid_t group = -1;
    pid_t session = -1;
    int terminal = 0; // tty_nr: 0 without a controlling terminal
};

// The entry of /proc/<pid>/stat; nullopt once the process is gone (reaped).
inline std::optional<ProcEntry> proc_entry(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    // The command name sits in parentheses and may hold blanks: the fields follow the last ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    ProcEntry entry;
    entry.pid = pid;
    fields >> entry.state >> entry.parent >> entry.group >> entry.session >> entry.terminal;
    return entry;
}

inline std::vector<ProcEntry> all_processes() {
    std::vector<ProcEntry> entries;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (auto entry = proc_entry(std::stoi(name)))
            entries.push_back(*entry);
    }
    return entries;
}

inline std::vector<ProcEntry> group_members(pid_t group) {
    std::vector<ProcEntry> members;
    for (const auto& entry : all_processes())
        if (entry.group == group)
            members.push_back(entry);
    return members;
}

// Members that have not ended (a zombie has ended; only its status waits for its parent).
inline std::size_t live_members(pid_t group) {
    std::size_t live = 0;
    for (const auto& entry : group_members(group))
        if (entry.state != 'Z' && entry.state != 'X')
            ++live;
    return live;
}

inline std::size_t zombie_children() {
    std::size_t zombies = 0;
    for (const auto& entry : all_processes())
        if (entry.parent == ::getpid() && entry.state == 'Z')
            ++zombies;
    return zombies;
}

inline std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

} // namespace process_test
