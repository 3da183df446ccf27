// The probe table by kind, and the package names read from dependency errors.
#include "services/ai/tools/probes.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <set>
#include <utility>

#include <re2/re2.h>

#include "services/ai/prompts/diagnostics.h"
#include "services/ai/safety/patterns.h"
#include "services/ai/tools/security.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::tools::probes {

namespace {

// A model reads a handful of names; a long list of build noise is no help.
constexpr std::size_t dependency_names_max = 20;
// Both bounds are inclusive and apply to the form without clinging punctuation, so "a:" counts as
// one byte and is dropped.
constexpr std::size_t dependency_name_min_bytes = 2;
constexpr std::size_t dependency_name_max_bytes = 80;

// Must stay in lower case, because they are looked up in a lowered copy of the line. They match
// inside words as well: "depend" covers "depends" and "dependency", and "pip" also lets a line
// with "pipe" through.
constexpr std::array<std::string_view, 7> dependency_line_markers{
    "depend", "conflict", "unmet", "broken", "npm err", "pip", "package",
};

// Words of dependency errors that the loose patterns catch but that name no package.
constexpr std::array<std::string_view, 19> dependency_stop_words{
    "an",       "is",        "the",       "not",        "err",          "with",    "peer",
    "unable",   "locate",    "version",   "package",    "depends",      "missing", "invalid",
    "packages", "installed", "conflicts", "dependency", "dependencies",
};

// Applied in this order to each line; group 1 is the name.
constexpr std::array<std::string_view, 4> dependency_rules{
    R"((?i)package ['\x22]?([A-Za-z0-9][A-Za-z0-9.+:@/_-]*))",
    R"((?i)(?:depends on|conflicts with|requires|broken)\s+['\x22]?([A-Za-z0-9][A-Za-z0-9.+:@/_-]*))",
    R"((?i)(?:npm ERR! peer )?(?:missing|invalid)?\s*['\x22]?(@?[A-Za-z0-9][A-Za-z0-9./@_-]*))",
    R"((?i)Unable to locate package\s+([A-Za-z0-9][A-Za-z0-9.+:@/_-]*))",
};

// Handed to the model when the dependency kind was asked for but no name was found in the text.
constexpr std::string_view dependency_hints =
    "Dependency probes (read-only): try `dpkg -l | grep <pkg>`, `rpm -qa | grep`, `apt-cache policy`, `npm ls "
    "--depth=0`, `pip check`, `ldd <binary>`, or `docker image inspect`. Propose only via ```bash``` Plan Card.";

// Compiled on the first call and shared afterwards. The array keeps the order of dependency_rules,
// and a new rule has to be added to this list as well as to that one.
const std::array<std::unique_ptr<const re2::RE2>, 4>& dependency_patterns() {
    static const std::array<std::unique_ptr<const re2::RE2>, 4> compiled{
        patterns::compile(dependency_rules[0]),
        patterns::compile(dependency_rules[1]),
        patterns::compile(dependency_rules[2]),
        patterns::compile(dependency_rules[3]),
    };
    return compiled;
}

// Changes only the bytes A to Z and does not depend on the locale, so the bytes of multi-byte
// characters pass through untouched.
std::string dependency_ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lowered;
}

bool mentions_dependencies(std::string_view line) {
    const std::string lowered = dependency_ascii_lower(line);
    return std::ranges::any_of(dependency_line_markers,
                               [&](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
}

// The candidate without the quotes and punctuation that may cling to it, for the length and
// stop-word checks only: the name reported keeps them.
std::string_view checking_form(std::string_view candidate) {
    constexpr std::string_view clinging = "\"',:;";
    const std::size_t first = candidate.find_first_not_of(clinging);
    // Nothing but punctuation gives an empty form, which the minimum length then rejects.
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = candidate.find_last_not_of(clinging);
    return candidate.substr(first, last - first + 1);
}

// Stripping comes first so that "version:" is recognised as the stop word "version". A name that
// passes is still reported as captured: "libssl3:" keeps its colon.
bool plausible_package_name(std::string_view candidate) {
    const std::string_view form = checking_form(candidate);
    if (form.size() < dependency_name_min_bytes || form.size() > dependency_name_max_bytes)
        return false;
    const std::string lowered = dependency_ascii_lower(form);
    return std::ranges::find(dependency_stop_words, lowered) == dependency_stop_words.end();
}

std::string dependency_conflict_text(const std::vector<std::string>& names) {
    std::string text = "Dependency conflicts detected in scrollback (package names extracted):\n";
    for (const std::string& name : names)
        text += "- " + name + "\n";
    text += "\nPropose read-only version/policy probes (`apt-cache policy`, `rpm -q`, `npm ls`, `pip check`) via Plan "
            "Card before upgrades.";
    return text;
}

// What the heuristics look at: the recent output, else the error block, else the selection.
std::string_view diagnostic_probe_text(const model::ContextPack& pack) {
    // Presence decides, not content: a recent output that is present but empty is still chosen
    // over the error block. The result is a view into the pack.
    if (pack.recent_output)
        return *pack.recent_output;
    if (pack.error_block)
        return *pack.error_block;
    if (pack.selection)
        return pack.selection->text;
    return {};
}

bool probe_kind_is_any(std::string_view kind, std::initializer_list<std::string_view> kinds) {
    return std::ranges::find(kinds, kind) != kinds.end();
}

} // namespace

// Each line that mentions dependencies is run through all four patterns, and the set merges what
// they find. For "E: Unable to locate package libfoo" the third pattern picks up nearly every
// word. "E" is too short and "Unable", "locate" and "package" are stop words, so "libfoo" and "to"
// remain.
std::vector<std::string> parse_dependency_conflicts(std::string_view text) {
    std::set<std::string> names;
    for (const std::string_view line : json::split_lines(text)) {
        if (!mentions_dependencies(line))
            continue;
        for (const auto& pattern : dependency_patterns()) {
            // Starts again at the beginning of the line for each pattern, since FindAndConsume has
            // moved the previous view forward.
            re2::StringPiece rest(line.data(), line.size());
            re2::StringPiece captured;
            // Ends because each pattern must capture at least one character, so every match
            // shortens rest.
            while (RE2::FindAndConsume(&rest, *pattern, &captured)) {
                const std::string_view candidate = storage::models::trim({captured.data(), captured.size()});
                if (plausible_package_name(candidate))
                    names.emplace(candidate);
            }
        }
    }
    // The set has already sorted the names, so the cut below keeps the first 20 in byte order, not
    // the first 20 met in the text. Names that differ in case or in a trailing colon count
    // separately.
    std::vector<std::string> found(names.begin(), names.end());
    if (found.size() > dependency_names_max)
        found.resize(dependency_names_max);
    return found;
}

// Each block decides by kind whether to add its results, and the order of the blocks is the order
// of the results. With a host, "ssh_doctor" gives the doctor, the configuration audit and the key
// audit; "stack_trace" gives the guidance alone. The blocks are independent, so a new kind must be
// added to each list it should trigger.
runtime::Task<Result<std::vector<executor::ToolResult>>>
run_diagnostic_probes(std::shared_ptr<storage::Pool> pool, const model::ContextPack& pack,
                      std::optional<std::string> analyze_kind) {
    // Only an absent kind becomes "general". An empty string stays empty and matches no block.
    const std::string kind = analyze_kind.value_or("general");
    const std::string_view text = diagnostic_probe_text(pack);
    std::vector<executor::ToolResult> results;

    if (probe_kind_is_any(kind, {"general", "permission", "service_failure"}))
        results.push_back(
            {"weak_permission_scan", security::format_weak_permission_findings(security::scan_weak_permissions(text))});

    // Without a host there is no address to look up, so both SSH results are left out and the
    // other blocks still run.
    if (pack.host && probe_kind_is_any(kind, {"general", "ssh_doctor", "service_failure"})) {
        auto doctor = co_await security::ssh_doctor_summary(pool, *pack.host);
        // On failure the task ends here with the error, and the results gathered so far are
        // dropped. The key lookup below does the same.
        std::string doctor_text = CO_TRY(std::move(doctor));
        results.push_back({"ssh_doctor", std::move(doctor_text)});
        results.push_back({"ssh_config_audit", security::ssh_config_audit_hints(pack)});
    }

    if (probe_kind_is_any(kind, {"general", "permission", "ssh_doctor"})) {
        auto keys = co_await security::pubkey_metadata_summary(pool);
        std::string keys_text = CO_TRY(std::move(keys));
        results.push_back({"pubkey_metadata_audit", std::move(keys_text)});
    }

    // Not part of "general": names are extracted only when the dependency kind is asked for, and
    // then exactly one of the two results is added.
    if (kind == "dependency") {
        const std::vector<std::string> names = parse_dependency_conflicts(text);
        if (names.empty())
            results.push_back({"dependency_probe_hints", std::string(dependency_hints)});
        else
            results.push_back({"dependency_conflict_scan", dependency_conflict_text(names)});
    }

    if (probe_kind_is_any(kind,
                          {"general", "dependency", "stack_trace", "log_analyzer", "port_conflict", "service_failure"}))
        results.push_back({"diagnostic_guidance", std::string(diagnostics::probe_guidance(kind))});

    co_return results;
}

} // namespace services::ai::tools::probes
