// HttpServer: a real HTTP or HTTPS server on loopback (Python's http.server with a few scripted
// paths, see http_server.py) that records every request; TestCertificates: its CA and certificate.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace test_support {

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made with openssl.
struct TestCertificates {
    std::filesystem::path ca_file;
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;

    // Writes them into the folder; throws std::runtime_error with openssl's errors on failure.
    static TestCertificates create(const std::filesystem::path& folder);
    // One set for the whole test program, made on first use in a folder of its own that goes when
    // the program ends.
    static const TestCertificates& shared();
};

// One request as the server received it.
struct RecordedRequest {
    std::string method;
    // With its query, as sent.
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    // The bytes as received.
    std::string body;
    // When it arrived, on the server's monotonic clock in seconds.
    double arrival_seconds = 0;

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// The requests a peer printed as "REQUEST <json>" lines (method, path, headers, body), in order;
// other lines are skipped.
std::vector<RecordedRequest> recorded_requests(const std::vector<std::string>& output_lines);

// Serves a folder over http, or over https with the certificates; stopped by pid. Paths:
// "/redirect?to=<url>[&status=<n>]" answers <n> (302) with that Location; "/unsized/<file>" sends
// the file chunked, without a length; "/echo" answers with the request's body;
// "/stall?send=<n>" announces a long body, sends <n> bytes of it and then nothing.
class HttpServer {
public:
    explicit HttpServer(const std::filesystem::path& root);
    HttpServer(const std::filesystem::path& root, const TestCertificates& certificates);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // 0 when the server did not start.
    int port() const { return m_port; }
    // "http(s)://<host>:<port><path>".
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

    void stop();
    // Stops the server, then gives every request it received, in order.
    std::vector<RecordedRequest> stop_and_take_requests();

private:
    HttpServer(const std::filesystem::path& root, const TestCertificates* certificates);

    bool m_https;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace test_support
