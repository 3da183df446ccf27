// The compare mode's standing orders, by what is compared.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"

namespace storage {
class Pool;
}
namespace storage::models {
struct Host;
}

namespace services::ai::compare {

// A follow-up of an approved probe first, then by compare kind ("servers" when absent).
std::string_view system_instruction(const model::ChatRequest& request);

// The catalogue host as the assistant's host record: its id, label, address, port, user name,
// tags, authentication method, and the name of its group (absent when it has none or the group is
// gone). Fails only when the groups cannot be read.
runtime::Task<Result<model::ContextHost>> context_host_from_record(std::shared_ptr<storage::Pool> pool,
                                                                   storage::models::Host host);
// The saved host by id as the assistant's host record: the host's NOT_FOUND, or a failure to read
// its group.
runtime::Task<Result<model::ContextHost>> resolve_context_host(std::shared_ptr<storage::Pool> pool,
                                                               std::string host_id);

// One line per field that differs, in this order: "address: A vs B", then port, username,
// auth_method and group (an absent value counts as empty and shows as "?"), then "tags: a,b vs c"
// when the tags joined with "," differ. Label and host id are never compared.
std::vector<std::string> metadata_diff(const model::ContextHost& a, const model::ContextHost& b);

// "<heading>:", "  label=… address=… port=…", "  username=… auth=…", then "  group=…" and
// "  tags=a,b" when present; lines joined with a line feed, none at the end. Absent values show as
// "(unnamed)" (label), "?" (address, user name), 22 (port) and "unknown" (authentication).
std::string format_host_block(std::string_view heading, const model::ContextHost& host);

} // namespace services::ai::compare
