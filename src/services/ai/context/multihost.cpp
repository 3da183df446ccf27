// Compare targets: the listed hosts resolved, then group and tag expansion.
#include "services/ai/context/multihost.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "services/ai/prompts/compare.h"
#include "storage/models/common.h"
#include "storage/models/host.h"
#include "storage/repositories/hosts.h"

namespace services::ai::multihost {

namespace {

// Folds only the letters A to Z, byte by byte: "Prod" equals "PROD", while a letter outside ASCII
// has to match in its exact bytes.
bool multihost_equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
    // The sizes are compared first because this form of std::equal reads as many bytes of b as a
    // has and would run past a shorter b.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

// The trimmed value, or none when it is absent or blank.
std::optional<std::string> multihost_trimmed(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = storage::models::trim(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// What a listed target without a host id is told apart by.
std::string multihost_key(const model::ContextHost& target) {
    if (target.host_id)
        return *target.host_id;
    return target.label.value_or("?");
}

// Shared by the listed pass and both expansions, so a host reached by several ways is held once.
// An id stays in seen even when its host gave no target, so seen can be larger than targets.
struct MultihostCollected {
    std::vector<model::ContextHost> targets;
    std::set<std::string> seen;
};

// Appends the matching hosts of the catalogue, each once and never the own host, until the limit.
runtime::Task<Result<void>> multihost_expand(std::shared_ptr<storage::Pool> pool, MultihostCollected& collected,
                                             const std::vector<storage::models::Host>& hosts,
                                             std::function<bool(const storage::models::Host&)> matches,
                                             const std::optional<std::string>& own_host_id) {
    // The insert stands last because it has a side effect: an id is marked as seen only for a host
    // that matches and is not the own one. A host the group passes over can therefore still be
    // added by the tag.
    for (const storage::models::Host& host : hosts) {
        if (!matches(host) || (own_host_id && host.id == *own_host_id) || !collected.seen.insert(host.id).second)
            continue;
        // Counts the targets held, not the ids seen, so a listed host that could not be read takes
        // no place.
        if (collected.targets.size() >= compare_targets_limit)
            break;
        auto converted = co_await compare::context_host_from_record(pool, host);
        collected.targets.push_back(CO_TRY(std::move(converted)));
    }
    co_return Result<void>{};
}

} // namespace

// The limit binds the expansions only: 15 listed hosts stay 15, while 10 listed hosts and a group
// of 5 new ones end at 12, leaving the tag no place.
runtime::Task<Result<std::vector<model::ContextHost>>>
resolve_compare_targets(std::shared_ptr<storage::Pool> pool, std::vector<model::ContextHost> targets,
                        std::optional<std::string> expand_group_id, std::optional<std::string> expand_tag,
                        std::optional<std::string> own_host_id) {
    MultihostCollected collected;
    for (model::ContextHost& target : targets) {
        if (target.host_id && !target.host_id->empty()) {
            // A saved host counts once, whether or not it can be read.
            if (!collected.seen.insert(*target.host_id).second)
                continue;
            auto resolved = co_await compare::resolve_context_host(pool, *target.host_id);
            // A listed host that fails to resolve is skipped without failing the request, whereas
            // a failed conversion during an expansion ends the whole call with its error.
            if (resolved)
                collected.targets.push_back(std::move(*resolved));
            continue;
        }
        if (!target.label && !target.address)
            continue;
        if (collected.seen.insert(multihost_key(target)).second)
            collected.targets.push_back(std::move(target));
    }

    const std::optional<std::string> group_id = multihost_trimmed(expand_group_id);
    const std::optional<std::string> tag = multihost_trimmed(expand_tag);
    // Without an expansion the host catalogue is not read at all.
    if (!group_id && !tag)
        co_return std::move(collected.targets);
    auto listed = co_await storage::repositories::hosts::list_hosts(pool);
    const std::vector<storage::models::Host> hosts = CO_TRY(std::move(listed));
    if (group_id) {
        // The lambda refers to group_id, which lives in this coroutine's frame until the awaited
        // expansion has finished.
        auto in_group = [&group_id](const storage::models::Host& host) { return host.group_id == *group_id; };
        auto expanded = co_await multihost_expand(pool, collected, hosts, in_group, own_host_id);
        CO_TRY(std::move(expanded));
    }
    // Runs after the group, which therefore gets the free places first.
    if (tag) {
        auto tagged = [&tag](const storage::models::Host& host) {
            return std::ranges::any_of(
                host.tags, [&tag](const std::string& t) { return multihost_equal_ignoring_ascii_case(t, *tag); });
        };
        auto expanded = co_await multihost_expand(pool, collected, hosts, tagged, own_host_id);
        CO_TRY(std::move(expanded));
    }
    co_return std::move(collected.targets);
}

} // namespace services::ai::multihost
