// run: the window program's start-up, from logging to the shell's event loop.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "app/command_table.h"
#include "commands/context.h"

namespace app {

struct StartOverrides;

// Installs logging, builds the shell configuration, and runs the shell with the setup hook, the
// command table and the exit handling. extra_commands come after the product's table (a product
// command of the same name wins); the product passes none. Ends the process with the shell's exit
// status once the exit handling is done (or restarts it).
[[noreturn]] void run(int argc, char** argv, std::span<const CommandEntry> extra_commands = {});
// The same with the assistant's endpoints and the updater's settings aimed elsewhere (a test program).
[[noreturn]] void run(int argc, char** argv, std::span<const CommandEntry> extra_commands,
                      const StartOverrides& overrides);

// Answers one command call from the page: the command's reply, or a plain-text rejection when
// the name is not in the table ("Command {name} not found") or args_json is not JSON. reply is
// called exactly once, from the main thread (sync commands) or a runtime thread (async ones).
void invoke(commands::AppHandle& app, std::span<const CommandEntry> table, std::string name, std::string args_json,
            std::function<void(bool ok, std::string value_json)> reply);

} // namespace app
