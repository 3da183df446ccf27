// redact_bench: secret redaction over a 64 MiB synthetic terminal log (directory listings, service
// log lines, compiler output) with a few hundred planted secrets of every detector kind, against
// GNU `sed -E` running the line-based detectors (all but the private-key block) over the same
// file. Run by hand; prints both rates in MiB/s and their ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "process/process.h"
#include "process/run.h"
#include "services/ai/safety/redact.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace redact = services::ai::redact;

constexpr std::size_t log_bytes = 64u << 20;
// One planted secret every this many lines: about 400 in the whole log.
constexpr std::size_t lines_per_secret = 2000;

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string format(const char* pattern, auto... values) {
    char buffer[256];
    const int length = std::snprintf(buffer, sizeof buffer, pattern, values...);
    return std::string(buffer, static_cast<std::size_t>(length));
}

// An ordinary line of terminal output; `n` varies the numbers and names.
std::string plain_line(std::size_t n) {
    const unsigned u = static_cast<unsigned>(n);
    switch (n % 6) {
    case 0:
        return format("-rw-r--r-- 1 deploy deploy %8u Dec 17 03:%02u app-%u.log", u * 37 % 9999991, u % 60, u % 97);
    case 1:
        return format("2026-12-17T03:%02u:%02u.%03uZ INFO  [worker-%u] GET /api/v1/items/%u status=200 duration_ms=%u",
                      u % 60, u * 7 % 60, u % 1000, u % 16, u, u % 250);
    case 2:
        return format("src/net/connection.cpp:%u:%u: warning: unused variable 'buffer_%u' [-Wunused-variable]",
                      u % 2000, u % 80, u % 31);
    case 3:
        return format("[%u/%u] Building CXX object src/core/CMakeFiles/core.dir/module_%u.cpp.o", u % 400, 400u,
                      u % 400);
    case 4:
        return format("Dec 17 03:%02u:%02u web-%u sshd[%u]: Accepted publickey for deploy from 10.0.%u.%u port %u",
                      u % 60, u * 11 % 60, u % 8, 1000 + u % 30000, u % 256, u * 3 % 256, 40000 + u % 20000);
    default:
        return format("drwxr-xr-x  2 root root     4096 Dec 17 03:%02u cache-%u", u % 60, u % 1000);
    }
}

// A line (or, for the private key, a block of lines) holding one secret of kind `kind`.
std::string secret_line(std::size_t kind, std::size_t n) {
    const unsigned u = static_cast<unsigned>(n % 100000);
    switch (kind % 12) {
    case 0:
        return format("aws: using access key AKIAIOSFODNN%08u for region eu-west-1", u);
    case 1:
        return format("cloning with ghp_R4nd0mT0kenValue%08uXyZ", u);
    case 2:
        return format("oauth session gho_0auth%08uSessionTokenAbc ready", u);
    case 3:
        return format("posting to channel with xoxb-%08u-abcDEF123", u);
    case 4:
        return format("client configured, key sk-%08uAbCdEfGhIjKlMnOp", u);
    case 5:
        return format("using sk-ant-api03-%08u-AbCdEfGhIjKl for the assistant", u);
    case 6:
        return format("curl -H 'Authorization: Bearer eyJhbGciOi.%08u.sig' https://api.example.com/v1", u);
    case 7:
        return format("-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA%08u\nqL2xYz0123456789abcdef\n"
                      "-----END RSA PRIVATE KEY-----",
                      u);
    case 8:
        return format("mysql -u app --password=hunter%04u -h db-1", u % 10000);
    case 9:
        return format("config: api_key = \"abcd%08uefgh\"", u);
    case 10:
        return format("DATABASE_PASSWORD=s3cr3t%06u", u % 1000000);
    default:
        return format("git clone https://deploy:pa55w0rd%04u@git.example.com/app.git", u % 10000);
    }
}

std::string build_log(std::size_t& planted) {
    std::string out;
    out.reserve(log_bytes + 4096);
    planted = 0;
    for (std::size_t n = 0; out.size() < log_bytes; ++n) {
        if (n % lines_per_secret == lines_per_secret / 2)
            out += secret_line(planted++, n);
        else
            out += plain_line(n);
        out += '\n';
    }
    return out;
}

// The line-based detectors in POSIX ERE for GNU sed, in table order, each applied again until its
// line stops changing, as the redaction does: (?i) is sed's I flag, \b stays \b, \s is
// [[:space:]] (a bracket holds it as a class name), non-capturing groups become groups, and a
// backslash inside brackets (which ERE takes literally) is dropped. `~` delimits: no pattern holds one.
constexpr std::string_view sed_script = R"SED(:aws
s~\bAKIA[0-9A-Z]{16}\b~[redacted:aws_access_key]~g
t aws
:ghp
s~\bghp_[A-Za-z0-9]{20,}\b~[redacted:github_pat]~g
t ghp
:gho
s~\bgho_[A-Za-z0-9]{20,}\b~[redacted:github_oauth]~g
t gho
:slack
s~\bxox[abprs]-[A-Za-z0-9-]{10,}\b~[redacted:slack_token]~g
t slack
:openai
s~\bsk-[A-Za-z0-9]{20,}\b~[redacted:openai_key]~g
t openai
:anthropic
s~\bsk-ant-[A-Za-z0-9-]{20,}\b~[redacted:anthropic_key]~g
t anthropic
:bearer
s~\bBearer[[:space:]]+[A-Za-z0-9._-]{16,}~[redacted:bearer]~gI
t bearer
:password
s~\b(password|passwd|pwd)[[:space:]]*[=:][[:space:]]*"?[^[:space:]"']{4,}~[redacted:ssh_password]~gI
t password
:assignment
s~\b(api[_-]?key|access[_-]?token|auth[_-]?token|client[_-]?secret|secret|token)[[:space:]]*[=:][[:space:]]*["']?[^[:space:]"'#]{8,}["']?~[redacted:secret_assignment]~gI
t assignment
:env
s~^[A-Z][A-Z0-9_]*(KEY|TOKEN|SECRET|PASSWORD|PASSWD)[A-Z0-9_]*[[:space:]]*=[[:space:]]*["']?[^[:space:]"'#]{4,}["']?~[redacted:sensitive_env]~gI
t env
:url
s~\b[a-z][a-z0-9+.-]*://[^[:space:]/:@]+:[^[:space:]/@]+@[^[:space:]]+~[redacted:url_credentials]~gI
t url
)SED";

std::size_t count_markers(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("[redacted:"); at != std::string_view::npos; at = text.find("[redacted:", at + 1))
        ++count;
    return count;
}

// Seconds of `sed -E -f script log > /dev/null` under the locale, or a negative value on failure.
double time_sed(const fs::path& script, const fs::path& log, const std::string& locale) {
    process::RunOptions options{
        .argv = {"sh", "-c", R"(exec sed -E -f "$1" "$2" > /dev/null)", "sh", script.string(), log.string()},
        .cap = 64 * 1024,
        .environment = process::inherited_environment({{"LC_ALL", locale}}),
    };
    const auto start = Clock::now();
    auto ran = process::run_blocking(std::move(options));
    const double seconds = seconds_since(start);
    if (!ran || !ran->status.success()) {
        std::fprintf(stderr, "sed failed: %s\n", ran ? ran->err.c_str() : ran.error().message.c_str());
        return -1;
    }
    return seconds;
}

} // namespace

int main() {
    std::size_t planted = 0;
    const std::string log = build_log(planted);
    std::printf("log: %.1f MiB, %zu planted secrets (%zu of each of the 12 kinds, or one fewer)\n", mib(log.size()),
                planted, (planted + 11) / 12);

    // Warm-up: the table is built on first use, not in the timed call.
    (void)redact::redact("warm-up");
    const auto redact_start = Clock::now();
    const auto redacted = redact::redact(log);
    const double redact_seconds = seconds_since(redact_start);
    std::printf("redact: %.2f s, %.1f MiB/s; %zu markers, %zu detectors hit\n", redact_seconds,
                mib(log.size()) / redact_seconds, count_markers(redacted.text), redacted.hits.size());

    const fs::path folder = fs::temp_directory_path() / ("harbrek-redact-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path log_path = folder / "terminal.log";
    const fs::path script_path = folder / "redact.sed";
    std::ofstream(log_path, std::ios::binary) << log;
    std::ofstream(script_path, std::ios::binary) << sed_script;

    // Untimed check that the translation finds the line-based secrets: its output kept in memory.
    process::RunOptions check{.argv = {"sed", "-E", "-f", script_path.string(), log_path.string()},
                              .cap = log.size() * 2,
                              .environment = process::inherited_environment({{"LC_ALL", "C.UTF-8"}})};
    if (auto out = process::run_blocking(std::move(check)); out && out->status.success())
        std::printf("sed check: %zu markers (the private-key blocks are not among its rows)\n",
                    count_markers(out->out));

    for (const std::string locale : {"C.UTF-8", "C"}) {
        const double sed_seconds = time_sed(script_path, log_path, locale);
        if (sed_seconds < 0)
            continue;
        const double sed_rate = mib(log.size()) / sed_seconds;
        std::printf("sed -E (LC_ALL=%s): %.2f s, %.1f MiB/s; redact / sed = %.2f\n", locale.c_str(), sed_seconds,
                    sed_rate, (mib(log.size()) / redact_seconds) / sed_rate);
    }
    fs::remove_all(folder);
    return 0;
}
