/*
 * Prepares the temp folder of a scripted stdio MCP server, reads back what the server leaves
 * there, and checks that a process group has ended. The constructor writes the steps, args() names
 * that file and the folder for the caller to launch, and stdin_log() and start_record() read the
 * server's files, so the object must outlive the run. process_group_exists() can reap orphans only
 * if a ReapOrphans was alive when their parent ended.
 */
#include "support/scripted_mcp_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace test_support {

namespace {

// The script sits next to this file.
std::string mcp_script_path() {
    return (std::filesystem::path(__FILE__).parent_path() / "scripted_mcp_server.py").string();
}

// Returns nullopt for a file that cannot be opened, which start_record() needs to tell "not
// written yet" from empty text.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ScriptedMcpServer::ScriptedMcpServer(const std::string& steps_json) {
    std::ofstream(m_dir.path() / "script.json", std::ios::binary) << steps_json;
}

std::vector<std::string> ScriptedMcpServer::args(const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {"-u", mcp_script_path(), (m_dir.path() / "script.json").string(), m_dir.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string ScriptedMcpServer::stdin_log() const {
    return read_whole_file(m_dir.path() / "stdin.log").value_or("");
}

std::optional<std::string> ScriptedMcpServer::start_record(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The file is tried before the deadline is checked, so even a limit of zero makes one
        // attempt.
        if (auto text = read_whole_file(m_dir.path() / "start.json"))
            return text;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool process_group_exists(int pgid) {
    // A SIGKILL takes a moment to land: give the group a little time to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        // Only the group's ended processes: a live one is not waited for.
        siginfo_t info{};
        while (::waitid(P_PGID, static_cast<id_t>(pgid), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0)
            info = {};
        // Signal 0 only tests for existence. Zombies still count as members of the group, so the
        // reaping above has to come first.
        if (::kill(-pgid, 0) != 0)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ReapOrphans::ReapOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Clears the flag for the whole process instead of restoring an earlier value, so lifetimes must
// not overlap.
ReapOrphans::~ReapOrphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

} // namespace test_support
