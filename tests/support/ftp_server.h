// FTP peers on loopback: a real pyftpdlib server with its own root folder and login, and a small
// scripted server that answers canned listings and files and records every command it receives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace test_support {

// pyftpdlib on 127.0.0.1 serving a fresh folder to one login with write permission; stopped by pid.
class PyFtpServer {
public:
    static constexpr const char* user = "harbrek";
    static constexpr const char* password = "ftp-test-password";

    // Starts the server and waits until it accepts connections; throws std::runtime_error when it
    // cannot start.
    PyFtpServer();
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // The folder the login sees as "/".
    const std::filesystem::path& root() const { return m_root.path(); }
    // Kills the server; later connections are refused.
    void stop();

private:
    TempDir m_root;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_server;
};

// Canned answers of a ScriptedFtpServer.
struct FtpScript {
    // The host part of the PASV reply; the data listener is on 127.0.0.1 whatever it says.
    std::string passive_host = "127,0,0,1";
    // LIST with a path is answered 550; CWD and a bare LIST still work.
    bool refuse_list_with_path = false;
    // LIST answers the lines of its path (or, without one, of the current folder): lines sent
    // with CRLF ends. A path not listed here is 550.
    std::map<std::string, std::vector<std::string>> listings;
    // RETR answers the content of its path; a path not here is 550.
    std::map<std::string, std::string> files;
    // A LIST keeps its data connection open and silent.
    bool stall_listing = false;
};

// One control connection at a time on 127.0.0.1, served by a thread of its own. Logs any login
// in; answers TYPE, PASV, CWD, LIST, RETR, STOR, MKD, DELE, RMD and QUIT from the script.
class ScriptedFtpServer {
public:
    explicit ScriptedFtpServer(FtpScript script);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    std::uint16_t port() const { return m_port; }
    // Every command line received so far, in order, without its line end.
    std::vector<std::string> commands() const;
    // What STOR received, by path.
    std::map<std::string, std::string> stored() const;

    // From now on a RETR holds its data back until release_downloads() (or stop()).
    void hold_downloads();
    // True once a RETR is being held, within the timeout.
    bool wait_for_held_download(std::chrono::milliseconds timeout);
    void release_downloads();
    // Drops every connection and stops listening, as a server that goes away mid-transfer.
    void stop();

private:
    void serve();
    void serve_connection(int control);

    FtpScript m_script;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    std::map<std::string, std::string> m_stored;
    bool m_hold = false;
    bool m_holding = false;
    std::thread m_thread;
};

} // namespace test_support
