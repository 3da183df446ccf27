/*
 * Writes advice on firewalls and TLS certificates from the chat context, as text for the model.
 * The commands in it are only quoted, and nothing here runs them or contacts a host.
 * run_security_advisory_probes calls both writers and labels their texts. They share no state, and
 * each depends only on the context it is given.
 */
#include "services/ai/tools/security_advisory.h"

#include <algorithm>

namespace services::ai::security_advisory {

std::string firewall_advisory(const model::ContextPack& context) {
    std::string text =
        "Firewall advisory (read-only probes — require Plan Card approval):\n"
        "- List rules: `sudo iptables -L -n -v` or `sudo nft list ruleset`\n"
        "- Check UFW: `sudo ufw status verbose`\n"
        "- Listening ports: `ss -tulpn` or `sudo lsof -i -P -n`\n"
        "- Compare expected service ports vs. inventory metadata.";
    // One matching entry of recent_commands is enough. The search is case-sensitive, and "timed
    // out" also covers longer messages such as "Connection timed out".
    const bool refused_or_timed_out = std::ranges::any_of(context.recent_commands, [](const std::string& line) {
        return line.find("Connection refused") != std::string::npos || line.find("timed out") != std::string::npos;
    });
    if (refused_or_timed_out)
        text += "\n- Recent output mentions refused/timeout — verify inbound rules and security groups.";
    return text;
}

std::string ssl_certificate_advisory(const model::ContextPack& context) {
    // Without a host or its address the commands keep the word HOST as a placeholder to fill in.
    const std::string host = context.host && context.host->address ? *context.host->address : "HOST";
    const std::string port = std::to_string(context.host && context.host->port ? *context.host->port : 443);
    // The host is given to -servername as well as -connect, so a server with several certificates
    // presents the one for that name. The piped echo closes the input, which lets s_client finish.
    return "SSL/TLS certificate checker (advisory, read-only):\n"
           "- Expiry check: `echo | openssl s_client -connect " +
           host + ":" + port + " -servername " + host +
           " 2>/dev/null | openssl x509 -noout -dates -subject`\n"
           "- Chain check: `curl -vI https://" +
           host +
           "/ 2>&1 | grep -i cert`\n"
           "- Flag certificates expiring within 30 days and hostname mismatches.\n"
           "Never paste private keys; redact cert serials if sharing externally.";
}

// Gives both results for every context, firewall first, even when it has no host or recent
// commands.
std::vector<tools::executor::ToolResult> run_security_advisory_probes(const model::ContextPack& context) {
    return {{"firewall_advisory", firewall_advisory(context)},
            {"ssl_certificate_advisory", ssl_certificate_advisory(context)}};
}

} // namespace services::ai::security_advisory
