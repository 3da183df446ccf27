// services/ai/tools: the chat run's tools and what they hand the model.
//
// The chat run's tools: what one tool call gives the model, the built-in read tools run over the
// chat context, the text the model receives their results in, and the trace every invocation
// leaves in ai_tool_invocations.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"
#include "services/ai/tools/registry.h"

namespace storage {
class Pool;
}

namespace services::ai::tools::executor {

// One tool result handed to the model: the tool's name and its output text.
struct ToolResult {
    std::string name{};
    std::string output{};

    bool operator==(const ToolResult&) const = default;
};

// What the read tool finds in the context, or nothing. Reads nothing else and never fails;
// terminal_execute_command and log_read_tail are never run here and give nothing.
//   terminal_read_scrollback: the recent output when there is one (even empty), else the error block;
//   terminal_read_selection:  the (redacted) selection's text;
//   host_read_metadata:       "label=.. address=.. port=.." and the username, group, tags and
//                             auth_method lines the host has;
//   memory_search:            format_memory_hits, one line per hit.
std::optional<std::string> run_read_tool(registry::ToolId id, const model::ContextPack& pack);

// One line per hit, in the hits' order: "[" + title ("Memory" without one) + "] " + trimmed body.
std::vector<std::string> format_memory_hits(const std::vector<memory::MemoryHit>& hits);

// The block the prompt carries the results in: empty without results, else
// "\nTool results (auto, read-only):\n" and per result "\n[" + name + "]\n" + trimmed output + "\n".
std::string format_tool_results(const std::vector<ToolResult>& results);

// Inserts one row into ai_tool_invocations, stamped by the pool's clock (0 when it fails), with a
// new id. The output is kept whole up to 2000 bytes; a longer one is cut back to the last
// character boundary within 2000 bytes and "…" added. Absent values are stored as NULL. Fails
// with the database's error.
runtime::Task<Result<void>> record_tool_invocation(std::shared_ptr<storage::Pool> pool,
                                                   std::optional<std::string> run_id,
                                                   std::optional<std::string> conversation_id, std::string tool_name,
                                                   std::string risk_class, std::optional<std::string> input_json,
                                                   std::string output, bool redacted);

// record_tool_invocation, as the chat run's other steps call it.
runtime::Task<Result<void>>
record_tool_invocation_public(std::shared_ptr<storage::Pool> pool, std::optional<std::string> run_id,
                              std::optional<std::string> conversation_id, std::string tool_name, std::string risk_class,
                              std::optional<std::string> input_json, std::string output, bool redacted);

// The chat run's first material: every tool of the mode that runs without approval, in the
// mode's order, over the context. A tool with nothing to say (nothing, or only white space) is
// left out; each other one is recorded (risk "read", no input, the context's redaction flag) and
// becomes a result with its output as given. The first failed recording ends it with that error.
// The context is read across awaits: await the task while the context lives.
runtime::Task<Result<std::vector<ToolResult>>> run_auto_read_tools(std::shared_ptr<storage::Pool> pool,
                                                                   std::string run_id, std::string conversation_id,
                                                                   std::string mode, const model::ContextPack& pack);

} // namespace services::ai::tools::executor
