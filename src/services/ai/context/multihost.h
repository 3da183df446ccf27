// The hosts a compare request is about: the ones the user listed, then a group's or a tag's hosts.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"

namespace storage {
class Pool;
}

namespace services::ai::multihost {

// Expanding a group or a tag stops once this many targets are held.
inline constexpr std::size_t compare_targets_limit = 12;

// In order, without repeats: each listed target with a host id as that saved host now is (left
// out when it cannot be read), each listed target without one as given when it has a label or an
// address; then the hosts of the group (its id trimmed, matched exactly) and the hosts carrying
// the tag (trimmed, ASCII case ignored), never the own host, while fewer than
// compare_targets_limit targets are held. Fails only when the hosts, or an expanded host's group,
// cannot be read.
runtime::Task<Result<std::vector<model::ContextHost>>>
resolve_compare_targets(std::shared_ptr<storage::Pool> pool, std::vector<model::ContextHost> targets,
                        std::optional<std::string> expand_group_id, std::optional<std::string> expand_tag,
                        std::optional<std::string> own_host_id);

} // namespace services::ai::multihost
