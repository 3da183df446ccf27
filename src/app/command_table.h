// The command table: matches a call's name byte for byte and runs its handler at once (sync) or
// as a task on the shared runtime (async); each call's resolver is answered exactly once.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "commands/context.h"
#include "runtime/task.h"

namespace app {

enum class CommandKind { Sync, Async };

using SyncHandler = commands::Reply (*)(const commands::Context&);
using AsyncHandler = runtime::Task<commands::Reply> (*)(commands::Context);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
};

constexpr CommandEntry sync_command(std::string_view name, SyncHandler handler) {
    return {name, CommandKind::Sync, handler, nullptr};
}
constexpr CommandEntry async_command(std::string_view name, AsyncHandler handler) {
    return {name, CommandKind::Async, nullptr, handler};
}

// The product's table, from command_list.inc.
std::span<const CommandEntry> command_table();

// One call from the page (or the driver).
struct Invoke {
    std::string name;
    json::Value args;
    // Answers the caller; called exactly once, from the main thread (sync) or a runtime thread (async).
    std::function<void(commands::Reply)> resolver;
};

// Returns false when no entry has the name: the caller then rejects with command_not_found_text.
// Never throws: a handler's stray exception becomes an error reply and a log line.
bool dispatch(commands::AppHandle& app, Invoke invoke, std::span<const CommandEntry> table = command_table()) noexcept;

// "Command {name} not found"
std::string command_not_found_text(std::string_view name);

} // namespace app
