// HttpServer and TestCertificates.
#include "support/http_server.h"

#include <signal.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <stdexcept>

#include "support/temp_dir.h"

namespace test_support {

namespace {

using namespace std::chrono_literals;

// Runs a command-line tool to its end; throws with its errors when it fails.
void run_tool(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.argv = argv;
    ChildProcess tool(options);
    // A tool that tries to read an answer gets the end of its input instead of waiting for one.
    tool.close_stdin();
    const auto status = tool.wait_exit(60s);
    // A timeout leaves the status empty, which does not equal 0, so it takes the failure path too
    // and is reported as "timeout".
    if (status == 0)
        return;
    std::string errors;
    for (const auto& line : tool.stderr_lines())
        errors += line + "\n";
    throw std::runtime_error(argv[0] + " failed (" + (status ? std::to_string(*status) : "timeout") + "):\n" + errors);
}

bool same_text_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    // The casts matter: std::tolower is undefined for negative values, which a plain char above
    // 0x7F can be.
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i])))
            return false;
    }
    return true;
}

ChildOptions server_options(const std::filesystem::path& root, const TestCertificates* certificates) {
    ChildOptions options;
    // The system's python3, which has ssl.
    options.argv = {"/usr/bin/python3", "-u", HARBREK_HTTP_SERVER_SCRIPT, root.string()};
    // Without certificates the script gets only the folder; with them the certificate comes first,
    // then its key.
    if (certificates) {
        options.argv.push_back(certificates->certificate_file.string());
        options.argv.push_back(certificates->key_file.string());
    }
    return options;
}

// The body as the peer received it: the peer writes each byte as the character of the same number
// (Latin-1), which JSON carries as UTF-8.
std::string latin1_bytes(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Characters from 0x80 to 0xFF take two UTF-8 bytes: the low two bits of the first and the low
    // six of the second make up the original byte. For 0xE9 the text holds C3 A9, and (3 << 6) |
    // 0x29 gives 0xE9 again. Characters above 0xFF are not expected and would not survive this.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80 || at + 1 >= text.size()) {
            bytes += static_cast<char>(lead);
            continue;
        }
        bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(text[++at]) & 0x3F));
    }
    return bytes;
}

} // namespace

const TestCertificates& TestCertificates::shared() {
    // The folder is declared first, so it exists before the files are written and outlives the
    // paths that point into it. Initialisation of function statics is thread-safe, and if create()
    // throws, the next call tries again.
    static const TempDir folder;
    static const TestCertificates made = create(folder.path());
    return made;
}

TestCertificates TestCertificates::create(const std::filesystem::path& folder) {
    TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    // Shared by both commands: a new P-256 key, stored without a passphrase so that nothing
    // prompts for one, and a certificate valid for two days.
    const std::vector<std::string> new_key{"-newkey", "ec",    "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                           "-nodes",  "-days", "2"};
    std::vector<std::string> ca{"openssl",
                                "req",
                                "-x509",
                                "-keyout",
                                (folder / "ca.key").string(),
                                "-out",
                                made.ca_file.string(),
                                "-subj",
                                "/CN=Harbrek Test CA",
                                "-addext",
                                "basicConstraints=critical,CA:TRUE",
                                "-addext",
                                "keyUsage=critical,keyCertSign,cRLSign"};
    ca.insert(ca.end(), new_key.begin(), new_key.end());
    // Has to finish before the second command, which signs the server certificate with the CA
    // certificate and ca.key. That key stays in the folder and is not part of the result.
    run_tool(ca);
    // The subject alternative names cover both ways a test may address the server, by name and by
    // IP address. A client that checks the host rejects a certificate that lacks the one it used.
    std::vector<std::string> server{"openssl",
                                    "req",
                                    "-x509",
                                    "-CA",
                                    made.ca_file.string(),
                                    "-CAkey",
                                    (folder / "ca.key").string(),
                                    "-keyout",
                                    made.key_file.string(),
                                    "-out",
                                    made.certificate_file.string(),
                                    "-subj",
                                    "/CN=localhost",
                                    "-addext",
                                    "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                    "-addext",
                                    "basicConstraints=critical,CA:FALSE"};
    server.insert(server.end(), new_key.begin(), new_key.end());
    run_tool(server);
    return made;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [candidate, value] : headers) {
        if (same_text_ignoring_case(candidate, name))
            return value;
    }
    return std::nullopt;
}

HttpServer::HttpServer(const std::filesystem::path& root) : HttpServer(root, nullptr) {}

HttpServer::HttpServer(const std::filesystem::path& root, const TestCertificates& certificates)
    : HttpServer(root, &certificates) {}

// Both public constructors end here; a null pointer means plain http. The script's first output
// line must be the port, so "PORT 8080" gives 8080. Another line, or none within 10 s, leaves the
// port at 0 without throwing, so callers check port().
HttpServer::HttpServer(const std::filesystem::path& root, const TestCertificates* certificates)
    : m_https(certificates != nullptr), m_process(std::make_unique<ChildProcess>(server_options(root, certificates))) {
    if (const auto line = m_process->next_stdout_line(10s); line && line->starts_with("PORT "))
        m_port = std::stoi(line->substr(5));
}

HttpServer::~HttpServer() {
    stop();
}

std::string HttpServer::url(std::string_view path, std::string_view host) const {
    return std::string(m_https ? "https://" : "http://") + std::string(host) + ":" + std::to_string(m_port) +
           std::string(path);
}

// The process object is kept after the exit because its collected output is still read afterwards.
// The destructor calls this again after an explicit stop.
void HttpServer::stop() {
    m_process->send_signal(SIGTERM);
    (void)m_process->wait_exit(10s);
}

std::vector<RecordedRequest> HttpServer::stop_and_take_requests() {
    // Stopping first means no further request can be printed after the lines are taken.
    stop();
    return recorded_requests(m_process->stdout_lines());
}

std::vector<RecordedRequest> recorded_requests(const std::vector<std::string>& output_lines) {
    constexpr std::string_view prefix = "REQUEST ";
    std::vector<RecordedRequest> requests;
    for (const auto& line : output_lines) {
        if (!line.starts_with(prefix))
            continue;
        // A REQUEST line with broken JSON, or without one of the required fields, throws rather
        // than being skipped. Only the time is optional and falls back to 0.
        const auto record = nlohmann::json::parse(line.substr(prefix.size()));
        RecordedRequest request{record.at("method"), record.at("path"), {}, latin1_bytes(record.at("body"))};
        request.arrival_seconds = record.value("time", 0.0);
        // Each header is a pair of name and value. Repeated names stay separate entries in their
        // order, which is why header() can promise the first one.
        for (const auto& header : record.at("headers"))
            request.headers.emplace_back(header.at(0), header.at(1));
        requests.push_back(std::move(request));
    }
    return requests;
}

} // namespace test_support
