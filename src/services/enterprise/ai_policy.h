// The organization's gate on AI requests: provider allow-list, blocked tools and production hosts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"

namespace storage {
class Pool;
}

namespace services::enterprise {

// True when the provider keeps data on this machine: the ids "local" and "echo", and
// "openai_compatible" when its base URL's host is a loopback address (127.0.0.0/8, ::1 or
// "localhost"). Without a base URL an OpenAI-compatible provider counts as remote.
bool is_local_provider(std::string_view provider_id, const std::optional<std::string>& provider_base_url);

// Reads the organization record anew and refuses (VALIDATION) a request the policy forbids, testing
// in order: the provider allow-list, the blocked tools (only for a non-blank tool name), then the
// first "production"/"prod" host tag (ASCII case ignored, compared whole): a remote provider under
// the local-only rule, then MCP mode when "mcp" is blocked. An error reading the record is the
// result unchanged, never a pass.
runtime::Task<Result<void>> check_ai_policy(std::shared_ptr<storage::Pool> pool, std::string mode,
                                            std::vector<std::string> host_tags, std::string provider_id,
                                            std::optional<std::string> provider_base_url,
                                            std::optional<std::string> tool_name);

} // namespace services::enterprise
