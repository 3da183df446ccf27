// The built-in read tools, the results' prompt text and the invocation trace.
#include "services/ai/tools/executor.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "services/ai/tools/policy.h"
#include "storage/database.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/utf8.h"

namespace services::ai::tools::executor {

namespace {

// ssh's own default, shown when the host names no port.
constexpr std::uint16_t host_default_port = 22;
// A row keeps a preview, not the whole output: a terminal log can run to megabytes.
constexpr std::size_t invocation_preview_bytes = 2000;

std::string host_metadata_text(const model::ContextHost& host) {
    std::string text = "label=" + host.label.value_or("(unnamed)") + " address=" + host.address.value_or("?") +
                       " port=" + std::to_string(host.port.value_or(host_default_port));
    if (host.username)
        text += "\nusername=" + *host.username;
    if (host.group)
        text += "\ngroup=" + *host.group;
    if (!host.tags.empty()) {
        text += "\ntags=";
        // The comma goes in front of each tag but the first, so "web" and "eu" become
        // "tags=web,eu".
        for (std::size_t index = 0; index < host.tags.size(); ++index)
            text += (index == 0 ? "" : ",") + host.tags[index];
    }
    if (host.auth_method)
        text += "\nauth_method=" + *host.auth_method;
    return text;
}

// An output of exactly 2000 bytes is kept unchanged. The ellipsis is added after the cut and is
// not counted in the limit, so a stored preview can be slightly longer than 2000 bytes.
std::string invocation_preview(std::string_view output) {
    if (output.size() <= invocation_preview_bytes)
        return std::string(output);
    return std::string(json::first_bytes(output, invocation_preview_bytes)) + "\u2026";
}

} // namespace

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a tool is added to ToolId.
std::optional<std::string> run_read_tool(registry::ToolId id, const model::ContextPack& pack) {
    switch (id) {
    case registry::ToolId::TerminalReadScrollback:
        return pack.recent_output ? pack.recent_output : pack.error_block;
    case registry::ToolId::TerminalReadSelection:
        if (!pack.selection)
            return std::nullopt;
        return pack.selection->text;
    case registry::ToolId::HostReadMetadata:
        if (!pack.host)
            return std::nullopt;
        return host_metadata_text(*pack.host);
    case registry::ToolId::MemorySearch: {
        // Without hits the answer is nothing, not an empty string, which keeps "no result"
        // distinct for the callers.
        if (pack.memory_hits.empty())
            return std::nullopt;
        std::string text;
        // The separator goes before each line but the first, so no line feed trails. Testing
        // `text` for emptiness is enough, since a formatted line has at least its brackets.
        for (const auto& line : format_memory_hits(pack.memory_hits))
            text += (text.empty() ? "" : "\n") + line;
        return text;
    }
    case registry::ToolId::TerminalExecuteCommand:
    case registry::ToolId::LogReadTail:
        return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::string> format_memory_hits(const std::vector<memory::MemoryHit>& hits) {
    std::vector<std::string> lines;
    lines.reserve(hits.size());
    for (const auto& hit : hits)
        lines.push_back("[" + hit.title.value_or("Memory") + "] " + std::string(storage::models::trim(hit.body)));
    return lines;
}

// Outputs are trimmed for the prompt alone; the results passed in keep their text as it was.
std::string format_tool_results(const std::vector<ToolResult>& results) {
    if (results.empty())
        return {};
    std::string text = "\nTool results (auto, read-only):\n";
    for (const auto& result : results)
        text += "\n[" + result.name + "]\n" + std::string(storage::models::trim(result.output)) + "\n";
    return text;
}

runtime::Task<Result<void>> record_tool_invocation(std::shared_ptr<storage::Pool> pool,
                                                   std::optional<std::string> run_id,
                                                   std::optional<std::string> conversation_id, std::string tool_name,
                                                   std::string risk_class, std::optional<std::string> input_json,
                                                   std::string output, bool redacted) {
    // Time, id and preview are settled before the insert is handed to the pool, so the work on the
    // connection is limited to the statement.
    const std::int64_t created_at = pool->clock().now_or_zero();
    const std::string id = storage::models::new_uuid();
    const std::string preview = invocation_preview(output);
    // Captures the parameters by reference. They were taken by value and so live in this
    // coroutine's frame, which lasts until the awaited run below has ended.
    auto insert_row = [&](storage::Connection& connection) -> Result<void> {
        auto insert = TRY(connection.prepare(
            "INSERT INTO ai_tool_invocations (id, run_id, conversation_id, tool_name, risk_class, input_json, "
            "output_preview, redacted, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        insert.bind(1, id).bind(2, run_id).bind(3, conversation_id).bind(4, tool_name).bind(5, risk_class);
        insert.bind(6, input_json).bind(7, preview).bind(8, std::int64_t{redacted ? 1 : 0}).bind(9, created_at);
        return insert.run();
    };
    co_return co_await pool->run(std::move(insert_row));
}

// Forwards its arguments unchanged; validation, preview and insert rules are those of
// record_tool_invocation.
runtime::Task<Result<void>>
record_tool_invocation_public(std::shared_ptr<storage::Pool> pool, std::optional<std::string> run_id,
                              std::optional<std::string> conversation_id, std::string tool_name, std::string risk_class,
                              std::optional<std::string> input_json, std::string output, bool redacted) {
    co_return co_await record_tool_invocation(std::move(pool), std::move(run_id), std::move(conversation_id),
                                              std::move(tool_name), std::move(risk_class), std::move(input_json),
                                              std::move(output), redacted);
}

// For each tool the order is approval check, read, blank check, recording, result. Recording comes
// before the result is added, so each returned result has its row in ai_tool_invocations.
runtime::Task<Result<std::vector<ToolResult>>> run_auto_read_tools(std::shared_ptr<storage::Pool> pool,
                                                                   std::string run_id, std::string conversation_id,
                                                                   std::string mode, const model::ContextPack& pack) {
    std::vector<ToolResult> results;
    for (const registry::ToolId id : policy::allowed_tool_ids(mode)) {
        const registry::ToolSpec& spec = registry::tool_spec(id);
        // Checked before the tool is run: this pass has no step that asks the user, so a tool
        // needing approval is passed over.
        if (spec.requires_approval)
            continue;
        auto output = run_read_tool(id, pack);
        if (!output || storage::models::trim(*output).empty())
            continue;
        // The pool and the ids are copied, not moved, because the next tool needs them again. The
        // output is copied as well, since it is moved into the result after the recording.
        auto recorded = co_await record_tool_invocation(pool, run_id, conversation_id, std::string(spec.name),
                                                        std::string(model::risk_class_text(spec.risk_class)),
                                                        std::nullopt, *output, pack.redacted);
        // A failure here drops the results gathered so far, but rows recorded for earlier tools
        // are not undone.
        CO_TRY(std::move(recorded));
        results.push_back({std::string(spec.name), std::move(*output)});
    }
    co_return results;
}

} // namespace services::ai::tools::executor
