// The weak-permission scan, the SSH doctor texts and the hardening of plan cards.
#include "services/ai/tools/security.h"

#include <algorithm>
#include <array>
#include <utility>

#include "services/ai/safety/redact.h"
#include "storage/models/common.h"
#include "storage/models/key_info.h"
#include "storage/models/known_host.h"
#include "storage/repositories/keys.h"
#include "storage/repositories/known_hosts.h"
#include "json/utf8.h"

namespace services::ai::security {

namespace {

// Enough of a long `ls -l` line to name the path without flooding the prompt.
constexpr std::size_t weak_finding_max_chars = 160;
// Applied after sorting and removing repeats, so repeated lines do not use up places.
constexpr std::size_t weak_findings_max = 8;
// The doctor lists the first few stored server keys; the count says how many there are.
constexpr std::size_t doctor_known_hosts_shown = 5;
constexpr std::uint16_t doctor_default_port = 22;

// Matched with case and spaces as written: " 777 " finds "chmod 777 /srv" but not a longer number
// such as 17770.
constexpr std::array<std::string_view, 7> weak_permission_markers{
    "rwxrwxrwx", "drwxrwxrwx", " -rwxrwxrwx", " 777 ", "mode 777", "world-writable", "o+w",
};

// Has to contain the lower-case word "secret": that is how speaks_of_secret recognises it when the
// same cards are hardened again.
constexpr std::string_view hardening_secret_reason = "Command may contain secret material — edit or copy manually.";

bool shows_weak_permission(std::string_view line) {
    return std::ranges::any_of(weak_permission_markers,
                               [&](std::string_view marker) { return line.find(marker) != std::string_view::npos; });
}

bool speaks_of_secret(const std::vector<std::string>& reasons) {
    return std::ranges::any_of(reasons,
                               [](const std::string& reason) { return reason.find("secret") != std::string::npos; });
}

} // namespace

// Lines are trimmed and cut before they are compared, so the same line with different indentation
// is one finding, and so are two long lines that differ only after the cut.
std::vector<std::string> scan_weak_permissions(std::string_view text) {
    std::vector<std::string> findings;
    for (const std::string_view raw : json::split_lines(text)) {
        const std::string_view line = storage::models::trim(raw);
        if (!line.empty() && shows_weak_permission(line))
            findings.emplace_back(json::first_characters(line, weak_finding_max_chars));
    }
    // unique removes only neighbours that are equal, so the sort has to come first. It also means
    // the findings kept by the limit are the first in byte order, not the first in the text.
    std::ranges::sort(findings);
    const auto repeated = std::ranges::unique(findings);
    findings.erase(repeated.begin(), repeated.end());
    if (findings.size() > weak_findings_max)
        findings.resize(weak_findings_max);
    return findings;
}

std::string format_weak_permission_findings(const std::vector<std::string>& findings) {
    if (findings.empty())
        return "No obvious world-writable paths detected in attached output.";
    std::string text = "Possible weak permissions in scrollback:\n";
    for (const std::string& finding : findings)
        text += "- " + finding + "\n";
    return text;
}

// Takes the host by value, so the text can still be built from it after the lookup has suspended
// the task.
runtime::Task<Result<std::string>> ssh_doctor_summary(std::shared_ptr<storage::Pool> pool, model::ContextHost host) {
    const std::string address = host.address.value_or("?");
    const std::uint16_t port = host.port.value_or(doctor_default_port);
    // The lookup uses the same address and port that the target line shows, defaults included.
    std::string identity = storage::repositories::known_hosts::host_identity(address, port);
    auto found = co_await storage::repositories::known_hosts::find_for_address(std::move(pool), std::move(identity));
    const auto rows = CO_TRY(std::move(found));

    std::string text = "Target: " + address + ":" + std::to_string(port) +
                       "\nAuth method (metadata): " + host.auth_method.value_or("unknown") +
                       "\nUsername: " + host.username.value_or("?");
    // No stored key is a normal answer, not an error: the text then names symptoms to check
    // instead of entries.
    if (rows.empty()) {
        text += "\nKnown-host trust: no stored fingerprint for this address yet."
                "\nSymptoms to check: host key mismatch, wrong port, firewall, or key-based auth failure.";
        co_return text;
    }
    text += "\nKnown-host entries: " + std::to_string(rows.size());
    // With seven rows the count line says 7 and five are listed; with two rows both are.
    const std::size_t shown = std::min(rows.size(), doctor_known_hosts_shown);
    for (std::size_t index = 0; index < shown; ++index) {
        const storage::models::KnownHost& row = rows[index];
        text += "\n- " + row.algorithm + " " + row.fingerprint + " (first seen " + std::to_string(row.first_seen_at) +
                ", last seen " + std::to_string(row.last_seen_at) + ")";
    }
    co_return text;
}

std::string ssh_config_audit_hints(const model::ContextPack& pack) {
    std::string text = "SSH configuration audit (from context only — propose approved reads for live files):\n"
                       "- Compare auth method vs. symptoms (key vs password vs agent).\n"
                       "- Check PermitRootLogin / PasswordAuthentication only if user approves reading sshd_config.";
    // The space in "ssh " keeps "ssh-keygen" and "sshd" from matching, while "ssh web1" does. One
    // matching entry is enough, and the hint is added once however many match.
    const bool mentions_ssh = std::ranges::any_of(pack.recent_commands, [](const std::string& command) {
        return command.find("ssh ") != std::string::npos || command.find("Permission denied") != std::string::npos;
    });
    if (mentions_ssh)
        text += "\n- Recent commands mention ssh or permission denied — verify username, key, and host alias.";
    return text;
}

runtime::Task<Result<std::string>> pubkey_metadata_summary(std::shared_ptr<storage::Pool> pool) {
    auto listed = co_await storage::repositories::keys::list_keys(std::move(pool));
    const auto keys = CO_TRY(std::move(listed));
    // Returned as a sentence so that the model is told there are no keys instead of receiving an
    // empty result.
    if (keys.empty())
        co_return std::string("No imported keys in Harbrek key manager.");
    std::string text;
    for (const storage::models::KeyInfo& key : keys) {
        // The separator goes before each line but the first, so the text has no trailing newline.
        if (!text.empty())
            text += "\n";
        text += key.name + " · " + std::string(storage::models::key_algorithm_text(key.algorithm)) + " · fingerprint " +
                key.fingerprint + " · created " + std::to_string(key.created_at);
    }
    co_return text;
}

// Changes the cards in place and leaves the command itself as it is. Cards from extract_mcp_plans
// hold the tool's arguments in action.command, so those are inspected in the same way. Running it
// twice adds no second reason.
void harden_plans(std::vector<plan::Plan>& plans) {
    for (plan::Plan& card : plans) {
        if (!redact::contains_secret(card.action.command))
            continue;
        // Replaces whatever risk the card had, and happens even when a reason about a secret is
        // already there.
        card.action.risk = model::RiskClass::Destructive;
        // The search is case-sensitive: a reason that says only "Secret" does not count, and the
        // fixed one is still added.
        if (!speaks_of_secret(card.action.reasons))
            card.action.reasons.emplace_back(hardening_secret_reason);
    }
}

} // namespace services::ai::security
