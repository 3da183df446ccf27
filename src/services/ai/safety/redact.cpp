// The detector table and the redaction loop.
#include "services/ai/safety/redact.h"

#include <array>
#include <memory>

#include <re2/re2.h>

#include "services/ai/safety/patterns.h"

namespace services::ai::redact {

namespace {

struct DetectorText {
    std::string_view name;
    std::string_view marker;
    std::string_view pattern;
};

// Rows 13 to 16 find credentials the rows before them leave in clear: a URL's user information
// with an empty user name or nothing after its "@", and passwords given to a command on the same
// line: the MySQL and MariaDB clients (-p<password> or --password=<password>; "-p" alone prompts
// and "-P" is the port), curl (-u or --user with "user:password"; without a password curl prompts)
// and sshpass (-p). The command's words before the password are skipped one by one, a word being
// quoted pieces (which may hold ";", "&" and "|") and unquoted characters other than white space
// and those separators, so a match never reaches into the next command. A password runs to the
// next white space outside quotes.
constexpr std::array<DetectorText, 16> detector_texts{{
    {"aws_access_key", "[redacted:aws_access_key]", R"(\bAKIA[0-9A-Z]{16}\b)"},
    {"github_pat", "[redacted:github_pat]", R"(\bghp_[A-Za-z0-9]{20,}\b)"},
    {"github_oauth", "[redacted:github_oauth]", R"(\bgho_[A-Za-z0-9]{20,}\b)"},
    {"slack_token", "[redacted:slack_token]", R"(\bxox[abprs]-[A-Za-z0-9-]{10,}\b)"},
    {"openai_key", "[redacted:openai_key]", R"(\bsk-[A-Za-z0-9]{20,}\b)"},
    {"anthropic_key", "[redacted:anthropic_key]", R"(\bsk-ant-[A-Za-z0-9-]{20,}\b)"},
    {"bearer", "[redacted:bearer]", R"((?i)\bBearer\s+[A-Za-z0-9._\-]{16,})"},
    {"pem_block", "[redacted:pem_block]",
     R"(-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.)*?-----END [A-Z ]*PRIVATE KEY-----)"},
    {"ssh_password", "[redacted:ssh_password]", R"re((?i)\b(password|passwd|pwd)\s*[=:]\s*"?[^\s"']{4,})re"},
    {"secret_assignment", "[redacted:secret_assignment]",
     R"re((?im)\b(?:api[_-]?key|access[_-]?token|auth[_-]?token|client[_-]?secret|secret|token)\s*[=:]\s*["']?[^\s"'#]{8,}["']?)re"},
    {"sensitive_env", "[redacted:sensitive_env]",
     R"re((?im)^[A-Z][A-Z0-9_]*(?:KEY|TOKEN|SECRET|PASSWORD|PASSWD)[A-Z0-9_]*\s*=\s*["']?[^\s"'#]{4,}["']?)re"},
    {"url_credentials", "[redacted:url_credentials]", R"((?i)\b[a-z][a-z0-9+.-]*://[^\s/:@]+:[^\s/@]+@[^\s]+)"},
    {"url_userinfo", "[redacted:url_userinfo]", R"((?i)\b[a-z][a-z0-9+.-]*://[^\s/?#@:]*:[^\s/?#]+@\S*)"},
    {"mysql_password", "[redacted:mysql_password]",
     R"re(\b(?:mysql|mariadb)[a-z-]*(?:[ \t]+(?:"[^"\n]*"|'[^'\n]*'|[^\s;&|"'])+)*?[ \t]+(?:-p|--password=)(?:"[^"\n]*"|'[^'\n]*'|[^\s"'])+)re"},
    {"curl_credentials", "[redacted:curl_credentials]",
     R"re(\bcurl(?:[ \t]+(?:"[^"\n]*"|'[^'\n]*'|[^\s;&|"'])+)*?[ \t]+(?:-[A-Za-z]*u[ \t]*|--user[ \t]+)(?:"[^"\n:]*:[^"\n]+"|'[^'\n:]*:[^'\n]+'|[^\s"':]*:[^\s"']\S*))re"},
    {"sshpass_password", "[redacted:sshpass_password]",
     R"re(\bsshpass(?:[ \t]+(?:-[fdP][ \t]*\S+|-[^\sp]\S*))*?[ \t]+-p[ \t]*(?:"[^"\n]*"|'[^'\n]*'|[^\s"'])+)re"},
}};

struct DetectorTable {
    std::array<std::unique_ptr<const re2::RE2>, detector_texts.size()> compiled;
    std::array<Detector, detector_texts.size()> rows;
};

const DetectorTable& detector_table() {
    // Built once under the guard of a function-local static, then only read.
    static const DetectorTable built = [] {
        DetectorTable out;
        for (std::size_t i = 0; i < detector_texts.size(); ++i) {
            out.compiled[i] = patterns::compile(detector_texts[i].pattern);
            out.rows[i] = {detector_texts[i].name, detector_texts[i].marker, out.compiled[i].get()};
        }
        return out;
    }();
    return built;
}

// One application of a detector: every non-overlapping match, scanned from left to right, replaced
// by the marker; false when nothing matched (the text is then untouched). Each search sees the
// whole text as context, so \b and ^ at its start look at the character before it, as with
// RE2::GlobalReplace. The new text is built in `scratch`, which then trades places with `text`,
// so the passes over a large text reuse two buffers instead of growing a fresh one each time, as
// GlobalReplace does (over a 64 MiB terminal log, redaction took twice as long with it).
bool redact_replace_all(std::string& text, std::string& scratch, const re2::RE2& pattern, std::string_view marker) {
    bool replaced = false;
    std::size_t at = 0;
    re2::StringPiece match;
    while (at <= text.size() && pattern.Match(text, at, text.size(), RE2::UNANCHORED, &match, 1)) {
        if (!replaced) {
            scratch.clear();
            scratch.reserve(text.size() + marker.size());
            replaced = true;
        }
        const auto start = static_cast<std::size_t>(match.data() - text.data());
        std::size_t end = start + match.size();
        scratch.append(text, at, start - at).append(marker);
        if (match.empty()) {
            // No detector matches nothing, but an empty match must still move on: past one character.
            if (end < text.size()) {
                std::size_t next = end + 1;
                while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
                    ++next;
                scratch.append(text, end, next - end);
                end = next;
            } else {
                ++end;
            }
        }
        at = end;
    }
    if (!replaced)
        return false;
    if (at < text.size())
        scratch.append(text, at);
    text.swap(scratch);
    return true;
}

} // namespace

std::span<const Detector> detectors() {
    return detector_table().rows;
}

Redacted redact(std::string_view text) {
    Redacted out{std::string(text), {}};
    std::string scratch;
    for (const Detector& detector : detectors()) {
        // No match of any detector equals its own marker, so a pass that replaced something
        // changed the text, and the first pass that finds nothing ends this detector.
        bool hit = false;
        while (redact_replace_all(out.text, scratch, *detector.pattern, detector.marker))
            hit = true;
        if (hit)
            out.hits.push_back({detector.name, detector.marker});
    }
    return out;
}

bool contains_secret(std::string_view text) {
    const re2::StringPiece piece(text.data(), text.size());
    for (const Detector& detector : detectors()) {
        if (RE2::PartialMatch(piece, *detector.pattern))
            return true;
    }
    return false;
}

} // namespace services::ai::redact
