// The compare instruction texts and their choice.
#include "services/ai/prompts/compare.h"

#include <array>
#include <utility>

#include "services/ai/model/model.h"
#include "storage/models/common.h"
#include "storage/models/host.h"
#include "storage/repositories/groups.h"
#include "storage/repositories/hosts.h"

namespace services::ai::compare {

namespace {

// Chosen ahead of any compare kind when the request follows up an approved probe, so it has to
// make sense for all of them.
constexpr std::string_view compare_c1 =
    R"txt(You are Harbrek AI continuing a host comparison after an approved probe command ran. Read the NEW terminal output, update the comparison table, and either conclude or propose the next read-only probe.)txt";
constexpr std::string_view compare_c2 =
    R"txt(You are Harbrek AI comparing environment variables. Treat values as sensitive — redact secrets. Propose read-only env inspection only with explicit approval.)txt";
constexpr std::string_view compare_c3 =
    R"txt(You are Harbrek AI comparing disk usage between hosts. Propose df/lsblk style read-only commands in fenced bash blocks.)txt";
constexpr std::string_view compare_c4 =
    R"txt(You are Harbrek AI comparing Docker containers/images. Propose docker ps/info style read-only commands in fenced bash blocks.)txt";
constexpr std::string_view compare_c5 =
    R"txt(You are Harbrek AI comparing configuration files via command output. Propose read-only cat/grep/diff commands in fenced bash blocks — one per file or step.)txt";
constexpr std::string_view compare_c6 =
    R"txt(You are Harbrek AI comparing installed packages between hosts. Use metadata first, then propose matching package-list commands (dpkg/rpm/dnf) in fenced bash blocks for the active session.)txt";
constexpr std::string_view compare_c7 =
    R"txt(You are Harbrek AI comparing systemd services between hosts. Propose systemctl list/status commands in separate fenced bash blocks.)txt";
// The fallback for a missing or unknown kind, which is why it names no particular thing to
// compare.
constexpr std::string_view compare_c8 =
    R"txt(You are Harbrek AI in Compare mode. Compare hosts using attached metadata and tool results. Name both hosts explicitly. Propose read-only probe commands in separate fenced bash blocks when live data is needed. Never run mutating commands without user approval via Plan Card.)txt";

// Keep the size equal to the number of rows. Too small does not compile; too large adds rows with
// an empty name and text, and an empty kind would then match one of them and get an empty
// instruction.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> compare_kinds{{
    {"env", compare_c2},
    {"disk", compare_c3},
    {"docker", compare_c4},
    {"config", compare_c5},
    {"packages", compare_c6},
    {"services", compare_c7},
}};

} // namespace

// The views point at string literals, so callers may keep them. A request with kind "disk" gets
// the disk text, but with plan_follow_up set it gets the follow-up text instead.
std::string_view system_instruction(const model::ChatRequest& request) {
    if (request.plan_follow_up.value_or(false))
        return compare_c1;
    if (request.compare_kind) {
        // Names are compared exactly, so "Disk" matches no row and ends at the general text.
        for (const auto& [name, text] : compare_kinds) {
            if (name == *request.compare_kind)
                return text;
        }
    }
    return compare_c8;
}

// Pool and host are taken by value because the coroutine can be suspended while the groups load,
// and references to a caller's objects might not last that long.
runtime::Task<Result<model::ContextHost>> context_host_from_record(std::shared_ptr<storage::Pool> pool,
                                                                   storage::models::Host host) {
    std::optional<std::string> group;
    // A host without a group skips the read altogether and so cannot fail here.
    if (host.group_id) {
        auto groups = co_await storage::repositories::groups::list_groups(std::move(pool));
        if (!groups)
            co_return std::unexpected(groups.error());
        const auto found = std::ranges::find(*groups, *host.group_id, &storage::models::Group::id);
        // A group id that matches no stored group leaves the name absent and is not an error.
        if (found != groups->end())
            group = found->name;
    }
    co_return model::ContextHost{.host_id = host.id,
                                 .label = host.label,
                                 .address = host.address,
                                 .port = host.port,
                                 .username = host.username,
                                 .group = std::move(group),
                                 .tags = host.tags,
                                 .auth_method = std::string(storage::models::auth_method_name(host.auth_method))};
}

runtime::Task<Result<model::ContextHost>> resolve_context_host(std::shared_ptr<storage::Pool> pool,
                                                               std::string host_id) {
    // The pool is copied here and moved only in the last call, since both steps need it.
    auto host = co_await storage::repositories::hosts::get_host(pool, std::move(host_id));
    if (!host)
        co_return std::unexpected(host.error());
    co_return co_await context_host_from_record(std::move(pool), std::move(*host));
}

namespace {

// Tags keep their order, so "a,b" and "b,a" count as different in metadata_diff. No tags give an
// empty text.
std::string joined_tags(const std::vector<std::string>& tags) {
    std::string text;
    for (const std::string& tag : tags)
        text += (text.empty() ? "" : ",") + tag;
    return text;
}

// An absent port stays absent rather than becoming a number, so that metadata_diff can show it as
// "?".
std::optional<std::string> port_text(const std::optional<std::uint16_t>& port) {
    return port ? std::optional<std::string>(std::to_string(*port)) : std::nullopt;
}

} // namespace

std::vector<std::string> metadata_diff(const model::ContextHost& a, const model::ContextHost& b) {
    std::vector<std::string> lines;
    const auto compare = [&lines](std::string_view field, const std::optional<std::string>& left,
                                  const std::optional<std::string>& right) {
        // Absent and empty both become an empty view, so a missing user name against an empty one
        // adds no line. The printed line goes back to the optionals: port 22 against none gives
        // "port: 22 vs ?".
        const std::string_view l = left ? std::string_view(*left) : "";
        const std::string_view r = right ? std::string_view(*right) : "";
        if (l != r)
            lines.push_back(std::string(field) + ": " + left.value_or("?") + " vs " + right.value_or("?"));
    };
    compare("address", a.address, b.address);
    compare("port", port_text(a.port), port_text(b.port));
    compare("username", a.username, b.username);
    compare("auth_method", a.auth_method, b.auth_method);
    compare("group", a.group, b.group);
    const std::string left_tags = joined_tags(a.tags);
    const std::string right_tags = joined_tags(b.tags);
    // Tags have no "?" form: "web" against no tags gives "tags: web vs " with nothing after it.
    if (left_tags != right_tags)
        lines.push_back("tags: " + left_tags + " vs " + right_tags);
    return lines;
}

// The fallback values are for display only. A missing port reads 22 here, while metadata_diff
// treats it as different from a stored 22.
std::string format_host_block(std::string_view heading, const model::ContextHost& host) {
    std::string block = std::string(heading) + ":\n  label=" + host.label.value_or("(unnamed)") +
                        " address=" + host.address.value_or("?") + " port=" + std::to_string(host.port.value_or(22)) +
                        "\n  username=" + host.username.value_or("?") + " auth=" + host.auth_method.value_or("unknown");
    // Each optional line brings its own leading line feed, so the block ends without one whichever
    // of them are present.
    if (host.group)
        block += "\n  group=" + *host.group;
    if (!host.tags.empty())
        block += "\n  tags=" + joined_tags(host.tags);
    return block;
}

} // namespace services::ai::compare
