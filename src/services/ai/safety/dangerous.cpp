// The two pattern lists of the classifier and their searches.
#include "services/ai/safety/dangerous.h"

#include <array>
#include <memory>

#include <re2/re2.h>

#include "services/ai/safety/patterns.h"

namespace services::ai::dangerous {

namespace {

// Commands that destroy data, stop the machine, wipe the firewall or pipe a download into a shell.
constexpr std::array<std::string_view, 36> dangerous_destructive_texts{{
    R"((?i)\brm\s+-(?:r|f|fr|rf|fr)\b)",
    R"((?i)\brm\s+--recursive\b)",
    R"((?i)\bdd\s+if=.*\s+of=/dev/(?:sd|nvme|hd|vd|mmcblk))",
    R"((?i)\bmkfs(?:\.[a-z0-9]+)?\b)",
    R"((?i)\bshutdown\b)",
    R"((?i)\breboot\b)",
    R"((?i)\bhalt\b)",
    R"((?i)\bpoweroff\b)",
    R"((?i)\binit\s+[06]\b)",
    R"((?i)\bsystemctl\s+(?:poweroff|reboot|halt))",
    R"((?i)\bdr?\s+:\s*\(.{0,32}\)\s*\{)",
    R"((?i):\(\)\s*\{.*:\|:.*\};:)",
    R"((?i)\bchmod\s+-R\s+0?0?0?7?7?7\s+/)",
    R"((?i)\bchown\s+-R\s+\S+\s+/(?:\s|$))",
    R"((?i)\bdrop\s+(?:database|schema|table)\b)",
    R"((?i)\btruncate\s+table\b)",
    R"((?i)\bDELETE\s+FROM\b)",
    R"((?i)\bUPDATE\s+\S+\s+SET\b)",
    R"((?i)\bgit\s+push\s+.*--force\b)",
    R"((?i)\bcurl\s+.*\|\s*(?:sudo\s+)?(?:ba)?sh\b)",
    R"((?i)\bwget\s+.*\|\s*(?:sudo\s+)?(?:ba)?sh\b)",
    R"((?i)\bkill\s+-9\s+-1\b)",
    R"((?i)\bpkill\s+-9\b)",
    R"((?i)\biptables\s+-F\b)",
    R"((?i)\bufw\s+(?:reset|disable)\b)",
    R"((?i)\bkubectl\s+delete\b)",
    R"((?i)\bkubectl\s+drain\b)",
    R"((?i)\bdocker\s+system\s+prune\s+-a\b)",
    R"((?i)\bdocker\s+rm\s+-f\s+\$\()",
    R"((?i)\b>+\s*/dev/(?:sd|nvme|hd|vd|mmcblk))",
    R"((?i)\b(?:format|diskpart)\b)",
    R"((?i)\bnc\s+-e\b)",
    R"((?i)\b(?:masscan|nmap)\s+.*\s+-p-)",
    R"((?i)\beval\s+\$\()",
    R"((?i)\|\s*(?:sudo\s+)?(?:tee|cat)\s+.*/etc/(?:passwd|shadow|sudoers)\b)",
    R"((?i)\b(?:tee|cat)\s+.*>\s*/etc/(?:passwd|shadow|sudoers)\b)",
}};

// Commands that need privileges or change packages, services, users or permissions.
constexpr std::array<std::string_view, 18> dangerous_elevated_texts{{
    R"((?i)\bsudo\b)",
    R"((?i)\bsu\s+-)",
    R"((?i)\bsystemctl\s+(?:restart|stop|disable|mask)\b)",
    R"((?i)\bapt(?:-get)?\s+(?:install|remove|purge|upgrade)\b)",
    R"((?i)\bdnf\s+(?:install|remove|erase|upgrade)\b)",
    R"((?i)\byum\s+(?:install|remove|erase|update)\b)",
    R"((?i)\bpacman\s+-S(?:y|u)?c?)",
    R"((?i)\bbrew\s+(?:install|uninstall|upgrade)\b)",
    R"((?i)\bchmod\s+777\b)",
    R"((?i)\bchmod\s+-R\s+777\b)",
    R"((?i)\bssh-keygen\b)",
    R"((?i)\buserdel\b)",
    R"((?i)\bgroupdel\b)",
    R"((?i)\bcrontab\s+-r\b)",
    R"((?i)\bfdisk\b)",
    R"((?i)\bparted\b)",
    R"((?i)\bchattr\s+-i\b)",
    R"((?i)\bsetfacl\s+-m\b)",
}};

template <std::size_t N>
using DangerousPatterns = std::array<std::unique_ptr<const re2::RE2>, N>;

template <std::size_t N>
DangerousPatterns<N> dangerous_compile_all(const std::array<std::string_view, N>& texts) {
    DangerousPatterns<N> out;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = patterns::compile(texts[i]);
    return out;
}

// Each list is built once under the guard of its own function-local static, then only read; the
// first use of one does not build the other.
const DangerousPatterns<dangerous_destructive_texts.size()>& dangerous_destructive_list() {
    static const auto built = dangerous_compile_all(dangerous_destructive_texts);
    return built;
}

const DangerousPatterns<dangerous_elevated_texts.size()>& dangerous_elevated_list() {
    static const auto built = dangerous_compile_all(dangerous_elevated_texts);
    return built;
}

template <std::size_t N>
bool dangerous_any_match(const DangerousPatterns<N>& list, std::string_view command) {
    const re2::StringPiece piece(command.data(), command.size());
    for (const auto& pattern : list) {
        if (RE2::PartialMatch(piece, *pattern))
            return true;
    }
    return false;
}

} // namespace

std::uint8_t classify(std::string_view command) {
    if (dangerous_any_match(dangerous_destructive_list(), command))
        return destructive;
    if (dangerous_any_match(dangerous_elevated_list(), command))
        return elevated;
    return harmless;
}

std::vector<std::string> reasons(std::string_view command) {
    switch (classify(command)) {
    case destructive:
        return {"Pattern matches a destructive command"};
    case elevated:
        return {"Uses sudo, package, or service-modifying actions"};
    default:
        return {};
    }
}

} // namespace services::ai::dangerous
