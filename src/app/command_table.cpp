// The command table and its dispatch.
#include "app/command_table.h"

#include <exception>

#include "commands/ai/ai.h"
#include "commands/ai/ai_agent_runs.h"
#include "commands/ai/ai_agents.h"
#include "commands/ai/ai_chat.h"
#include "commands/ai/ai_docs.h"
#include "commands/ai/ai_fleet_drift.h"
#include "commands/ai/ai_incident.h"
#include "commands/ai/ai_keys.h"
#include "commands/ai/ai_mcp.h"
#include "commands/ai/ai_memory.h"
#include "commands/ai/ai_plans.h"
#include "commands/ai/ai_providers.h"
#include "commands/ai/ai_replay.h"
#include "commands/ai/ai_runbooks.h"
#include "commands/ai/ai_runs.h"
#include "commands/ai/ai_status.h"
#include "commands/ai/ai_timeline.h"
#include "commands/ai/ai_tools.h"
#include "commands/ai/ai_verified_change.h"
#include "commands/deploy.h"
#include "commands/enterprise.h"
#include "commands/files.h"
#include "commands/hosts.h"
#include "commands/keys.h"
#include "commands/known_hosts.h"
#include "commands/local_pty.h"
#include "commands/marketplace.h"
#include "commands/mcp.h"
#include "commands/mcp_tools.h"
#include "commands/port_forwards.h"
#include "commands/settings.h"
#include "commands/sftp.h"
#include "commands/snippets.h"
#include "commands/ssh.h"
#include "commands/system.h"
#include "commands/toolkit.h"
#include "commands/workspace.h"
#include "log/log.h"
#include "runtime/entry_guard.h"
#include "runtime/runtime.h"

namespace app {

namespace {

// Expands the command list into a constant table at compile time and routes a call to the entry
// whose name it carries. dispatch looks the name up, then either runs a sync handler on the
// calling thread or spawns run_async on the runtime. Both paths turn a handler's exception into a
// rejection through internal_failure before answering the resolver. Tasks hold the app handle by
// reference and the entry's name as a view, so both must outlive them.
constexpr std::string_view command_log_target = "harbrek_terminal_lib::commands";

template <CommandKind kind, class Handler>
constexpr CommandEntry make_entry(std::string_view name, Handler handler) {
    // The branch not taken is discarded, which it must be: a handler of one kind does not convert
    // to the other kind's pointer type.
    if constexpr (kind == CommandKind::Sync)
        return sync_command(name, handler);
    else
        return async_command(name, handler);
}

// COMMAND(foo, Sync, ns::foo) becomes make_entry<CommandKind::Sync>("foo", &ns::foo) plus the
// comma that separates table entries.
#define COMMAND(name, kind, handler) make_entry<CommandKind::kind>(#name, &handler),
constexpr CommandEntry product_table[] = {
#include "app/command_list.inc"
};
#undef COMMAND

// The exception's own text goes to the log only; the caller gets the runtime's general error.
commands::Reply internal_failure(std::string_view command, std::string_view what) {
    logging::error(command_log_target, "command handler failed", {{"command", command}, {"error", what}});
    return commands::Reply::reject(runtime::escaped_exception_error());
}

runtime::Task<void> run_async(commands::AppHandle& app, AsyncHandler handler, Invoke invoke, std::string_view name) {
    commands::Reply reply;
    try {
        commands::Context context{app, name, std::move(invoke.args)};
        reply = co_await handler(std::move(context));
    } catch (const std::exception& e) {
        reply = internal_failure(name, e.what());
    } catch (...) {
        reply = internal_failure(name, "unknown exception");
    }
    // Outside the try, so a throw from the resolver cannot lead to a second answer.
    invoke.resolver(std::move(reply));
}

} // namespace

std::span<const CommandEntry> command_table() { return product_table; }

std::string command_not_found_text(std::string_view name) {
    std::string text = "Command ";
    text.append(name).append(" not found");
    return text;
}

bool dispatch(commands::AppHandle& app, Invoke invoke, std::span<const CommandEntry> table) noexcept {
    const CommandEntry* entry = nullptr;
    // The first match wins, so an earlier entry hides a later one of the same name.
    for (const auto& candidate : table)
        if (candidate.name == invoke.name) {
            entry = &candidate;
            break;
        }
    if (!entry)
        return false;
    // Command names only: arguments and replies may carry passwords and private keys.
    if (logging::enabled(command_log_target, logging::Level::Debug))
        logging::debug(command_log_target, "command received", {{"command", entry->name}});

    if (entry->kind == CommandKind::Sync) {
        commands::Reply reply;
        try {
            // The context is a temporary that dies with this statement, so a sync handler must not
            // keep a reference to it.
            reply = entry->sync(commands::Context{app, entry->name, std::move(invoke.args)});
        } catch (const std::exception& e) {
            reply = internal_failure(entry->name, e.what());
        } catch (...) {
            reply = internal_failure(entry->name, "unknown exception");
        }
        invoke.resolver(std::move(reply));
        return true;
    }
    // Copied before invoke is moved into the task, so a failed spawn can still be answered.
    auto resolver = invoke.resolver;
    try {
        runtime::spawn(run_async(app, entry->async, std::move(invoke), entry->name));
    } catch (const std::exception& e) {
        resolver(internal_failure(entry->name, e.what()));
    }
    return true;
}

} // namespace app
