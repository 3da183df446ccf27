/*
 * Assembles the named texts that compare mode gives the model. Guidance, probe commands and SFTP
 * paths come from a constant table with one row per compare kind, while the host comparison is
 * built from the context's host and compare targets on each call. The commands are handed over as
 * text and are not run here. The entry point picks the row once, then adds the optional sections
 * that row calls for. Nothing is kept between calls.
 */
#include "services/ai/tools/compare_probes.h"

#include <array>
#include <string>
#include <string_view>

#include "services/ai/prompts/compare.h"

namespace services::ai::tools::compare_probes {

namespace {

// One row of the table below. The views point at string literals, which live as long as the
// program, so a row owns nothing and the table can be constexpr.
struct KindTexts {
    std::string_view kind;
    std::string_view guidance;
    std::string_view probes;
    // Empty: no SFTP paths for the kind.
    std::string_view sftp_paths;
};

// "servers" last: the texts of any kind not listed before it.
constexpr std::array<KindTexts, 7> kinds{{
    {"env", "Env compare: only non-secret keys; flag missing variables on one host.",
     "Suggested env probes (redact secrets in your analysis):\n"
     "- `printenv | sort | grep -Ev 'KEY|TOKEN|SECRET|PASSWORD|PASS=' | head -60`\n"
     "- `systemctl show-environment 2>/dev/null | head -40`",
     "SFTP env-related paths (treat contents as sensitive):\n- /etc/environment\n"
     "- application .env files under deploy roots\nRedact secrets before summarizing."},
    {"disk", "Disk compare: root vs data mounts, inode usage, and mount options.",
     "Suggested disk probes:\n- `df -hT`\n- `lsblk -f`\n- `findmnt -D`", ""},
    {"docker", "Docker compare: running vs stopped containers, image tags, and compose project names.",
     "Suggested Docker probes:\n"
     "- `docker ps -a --format 'table {{.Names}}\t{{.Status}}\t{{.Image}}'`\n"
     "- `docker images --format 'table {{.Repository}}\t{{.Tag}}\t{{.ID}}' | head -30`\n"
     "- `docker compose ls 2>/dev/null || docker-compose ls 2>/dev/null`",
     "SFTP Docker-related paths:\n- /etc/docker/daemon.json\n- compose files under project roots\n"
     "Container runtime state still needs docker CLI probes."},
    {"config", "Config compare: prefer checksum or diff output; note path differences between distros.",
     "Suggested config probes (one file per fenced block):\n"
     "- `sudo nginx -T 2>/dev/null | head -80` or `grep -R '' /etc/nginx/nginx.conf`\n"
     "- `sha256sum /etc/ssh/sshd_config 2>/dev/null`\n- `git -C /etc diff 2>/dev/null | head -40`",
     "SFTP config compare paths (read-only; compare checksum or diff after fetch):\n- /etc/nginx/nginx.conf\n"
     "- /etc/apache2/apache2.conf\n- /etc/ssh/sshd_config\n- /etc/systemd/system/*.service (unit files)\n"
     "- /etc/environment\nUse SFTP read or propose `sha256sum` via Plan Card when SFTP is unavailable."},
    {"packages", "Package compare: align package manager (apt/dnf/yum/pacman), compare versions not just names.",
     "Suggested package probes (active session; repeat on each compare host):\n"
     "- Debian/Ubuntu: `dpkg -l | head -50` or `apt list --installed 2>/dev/null | head -50`\n"
     "- RHEL/Fedora: `rpm -qa | head -50` or `dnf list installed | head -50`\n- Alpine: `apk info -vv | head -50`",
     "SFTP package metadata paths:\n- /var/lib/dpkg/status (Debian/Ubuntu)\n"
     "- /var/lib/rpm/Packages or `rpm -qa` output saved locally\n"
     "Prefer live package manager probes; SFTP helps when direct exec is blocked."},
    {"services", "Service compare: check enabled vs active, unit file changes, and failed units.",
     "Suggested service probes:\n- `systemctl list-units --type=service --state=running`\n"
     "- `systemctl list-unit-files --type=service | head -50`\n- `systemctl --failed`",
     "SFTP service unit paths:\n- /etc/systemd/system/\n- /lib/systemd/system/\n"
     "Compare unit file contents between hosts after listing via SFTP."},
    {"servers", "Server compare: OS, auth method, group/tags, address/port, and username mismatches first.",
     "Suggested server probes:\n- `uname -a`\n- `cat /etc/os-release`\n- `uptime`", ""},
}};

// Goes out as a result of its own, in addition to the env row's guidance, probes and paths.
constexpr std::string_view env_redaction =
    "Environment compare: treat all values as sensitive until proven otherwise. Redact KEY/TOKEN/SECRET/PASSWORD "
    "patterns before summarizing. Mutating env changes require explicit approval.";

// The returned reference points into the constant table, so it stays valid after the call. An
// absent kind matches no row, and like an unknown one, such as "gpu" or "Disk", it falls through
// to the last row.
const KindTexts& texts_for(const std::optional<std::string>& kind) {
    for (const KindTexts& texts : kinds)
        if (kind && texts.kind == *kind)
            return texts;
    return kinds.back();
}

// Compares each target with the active host, never the targets with one another. Without a host or
// without targets, the text tells what to select instead, so the result is never empty.
std::string metadata_compare(const model::ContextPack& context) {
    // The host is checked first because it is the base of the comparison and is dereferenced
    // below; with both missing, the request to connect is the one given.
    if (!context.host)
        return "Connect to a host session to compare inventory metadata.";
    if (context.compare_targets.empty())
        return "Select Host B or expand a group/tag to compare inventory metadata.";
    std::string text = "Host metadata comparison (from Harbrek inventory):\n\n" +
                       compare::format_host_block("Host A (active/session)", *context.host) + "\n";
    for (std::size_t index = 0; index < context.compare_targets.size(); ++index) {
        const model::ContextHost& target = context.compare_targets[index];
        // Letters continue after Host A: index 0 gives "Host B", index 1 gives "Host C". The cast
        // is needed because adding an index to a character yields an integer.
        const std::string heading = std::string("Host ") + static_cast<char>('B' + index) + " (compare target)";
        text += compare::format_host_block(heading, target) + "\nDifferences vs Host A:\n";
        const auto differences = compare::metadata_diff(*context.host, target);
        // Says outright that nothing differs, so that the heading above is not followed by a gap;
        // the loop after it then adds no lines.
        if (differences.empty())
            text += "- No metadata field differences detected in inventory.\n";
        for (const std::string& line : differences)
            text += "- " + line + "\n";
        text += "\n";
    }
    return text;
}

} // namespace

// The first three results are present for each kind, and the rest depend on the row. "disk" gives
// three because its SFTP text is empty, "docker" gives four, and "env" gives five with the
// redaction note last.
std::vector<executor::ToolResult> run_compare_probes(const model::ContextPack& context) {
    const KindTexts& texts = texts_for(context.compare_kind);
    std::vector<executor::ToolResult> results{
        {"host_metadata_compare", metadata_compare(context)},
        {"compare_guidance", std::string(texts.guidance)},
        {"compare_probe_commands", std::string(texts.probes)},
    };
    if (!texts.sftp_paths.empty())
        results.push_back({"compare_sftp_paths", std::string(texts.sftp_paths)});
    // Tests the kind of the chosen row, not the context's optional kind, so there is no absent
    // value to handle here.
    if (texts.kind == "env")
        results.push_back({"compare_env_redaction", std::string(env_redaction)});
    return results;
}

} // namespace services::ai::tools::compare_probes
