// ScriptedMcpServer: the files of one run of scripted_mcp_server.py, a stdio MCP server that plays
// canned lines and logs what it reads and the environment it was started with.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace test_support {

class ScriptedMcpServer {
public:
    // The steps as JSON text (see the script's own description of them).
    explicit ScriptedMcpServer(const std::string& steps_json);

    // The program and arguments that start it; `extra` are handed on to the script, which logs them.
    static std::string program() { return "/usr/bin/python3"; }
    std::vector<std::string> args(const std::vector<std::string>& extra = {}) const;

    // Every byte the server read on its standard input so far.
    std::string stdin_log() const;
    // {"argv","cwd","env"} as JSON text, once the server has written it; nullopt at the limit.
    std::optional<std::string> start_record(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    TempDir m_dir;
};

// Whether any process of the group still exists (kill -0 -PGID) after a grace of two seconds. With this process a child
// subreaper (ReapOrphans), the group's orphans that were killed are reaped first: they are this
// process's zombies then, and an init that does not reap would otherwise keep them forever.
bool process_group_exists(int pgid);

// Makes this process the child subreaper for its lifetime: a server's children outliving it are
// reparented here instead of to init.
class ReapOrphans {
public:
    ReapOrphans();
    ~ReapOrphans();
    ReapOrphans(const ReapOrphans&) = delete;
    ReapOrphans& operator=(const ReapOrphans&) = delete;
};

} // namespace test_support
