// ScriptedHttpPeer: a loopback HTTP(S) server that answers each request with the next response of
// a script (scripted_http_peer.py describes the script's form) and records every request: the
// stand-in for a remote API the program talks to.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace test_support {

class ScriptedHttpPeer {
public:
    // `script` is the JSON array of responses. Over https when certificates are given.
    explicit ScriptedHttpPeer(std::string_view script);
    ScriptedHttpPeer(std::string_view script, const TestCertificates& certificates);
    ~ScriptedHttpPeer();
    ScriptedHttpPeer(const ScriptedHttpPeer&) = delete;
    ScriptedHttpPeer& operator=(const ScriptedHttpPeer&) = delete;

    // 0 when the peer did not start.
    int port() const { return m_port; }
    // "http(s)://127.0.0.1:<port><path>".
    std::string url(std::string_view path = "") const;

    // True once a stalled response with "report_close" saw its client close the connection.
    bool wait_closed(std::chrono::milliseconds timeout);
    // True once the peer has read a request.
    bool wait_request(std::chrono::milliseconds timeout);

    void stop();
    // Stops the peer, then gives every request it received, in order.
    std::vector<RecordedRequest> stop_and_take_requests();

private:
    ScriptedHttpPeer(std::string_view script, const TestCertificates* certificates);

    TempDir m_folder;
    bool m_https;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace test_support
