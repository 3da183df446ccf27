// ScriptedHttpPeer.
#include "support/scripted_http_peer.h"

#include <signal.h>

#include <chrono>
#include <fstream>

namespace test_support {

namespace {

using namespace std::chrono_literals;

// A null certificates pointer means plain http; otherwise the certificate and key paths follow the
// script file as arguments. Python's -u leaves stdout unbuffered, so the PORT, REQUEST and CLOSED
// lines arrive as they are printed.
ChildOptions peer_options(const std::filesystem::path& script_file, const TestCertificates* certificates) {
    ChildOptions options;
    // The system's python3, which has ssl.
    options.argv = {"/usr/bin/python3", "-u", HARBREK_SCRIPTED_PEER_SCRIPT, script_file.string()};
    if (certificates) {
        options.argv.push_back(certificates->certificate_file.string());
        options.argv.push_back(certificates->key_file.string());
    }
    return options;
}

std::filesystem::path write_script(const std::filesystem::path& folder, std::string_view script) {
    const auto file = folder / "script.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // peer is started on the file.
    std::ofstream(file, std::ios::binary) << script;
    return file;
}

} // namespace

ScriptedHttpPeer::ScriptedHttpPeer(std::string_view script) : ScriptedHttpPeer(script, nullptr) {}

ScriptedHttpPeer::ScriptedHttpPeer(std::string_view script, const TestCertificates& certificates)
    : ScriptedHttpPeer(script, &certificates) {}

ScriptedHttpPeer::ScriptedHttpPeer(std::string_view script, const TestCertificates* certificates)
    : m_https(certificates != nullptr) {
    // m_folder is declared before m_process, so it exists when the script is written and is
    // removed only after the process object is gone.
    m_process = std::make_unique<ChildProcess>(peer_options(write_script(m_folder.path(), script), certificates));
    // "PORT 8443" gives 8443. Any other first line, or silence for 10 seconds, leaves m_port at 0.
    if (const auto line = m_process->next_stdout_line(10s); line && line->starts_with("PORT "))
        m_port = std::stoi(line->substr(5));
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
    stop();
}

std::string ScriptedHttpPeer::url(std::string_view path) const {
    return std::string(m_https ? "https://" : "http://") + "127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

bool ScriptedHttpPeer::wait_closed(std::chrono::milliseconds timeout) {
    return m_process->wait_stdout_containing("CLOSED", timeout).has_value();
}

bool ScriptedHttpPeer::wait_request(std::chrono::milliseconds timeout) {
    return m_process->wait_stdout_containing("REQUEST ", timeout).has_value();
}

void ScriptedHttpPeer::stop() {
    m_process->send_signal(SIGTERM);
    (void)m_process->wait_exit(10s);
}

std::vector<RecordedRequest> ScriptedHttpPeer::stop_and_take_requests() {
    // The peer is stopped before its output is parsed, so the requests come from a finished log.
    stop();
    return recorded_requests(m_process->stdout_lines());
}

} // namespace test_support
