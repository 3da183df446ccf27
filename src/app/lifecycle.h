// The setup hook and the exit steps, shared by the window program and the test driver.
#pragma once

#include "commands/context.h"
#include "error/result.h"

namespace app {

struct StartOverrides;

// Installs the process-wide logger on the given stream and logs "starting Harbrek Terminal";
// exits with status 101 when a logger is already installed.
enum class LogStream { Stdout, Stderr };
void start_logging(LogStream stream);

// Runs on the main thread, blocking it on the runtime: opens and migrates the database,
// registers storage::AppState, repairs AI runs an earlier process left unfinished, then
// registers the long-lived services in their fixed order (secret store, SSH service, local
// terminals). Fails only when the database cannot be prepared.
Result<void> setup(commands::AppHandle& app);
// The same with the assistant's orchestrator on the overrides' endpoints when they give some.
Result<void> setup(commands::AppHandle& app, const StartOverrides& overrides);

// The exit event's work, on the main thread, before the process ends or restarts.
void on_exit(commands::AppHandle& app);

} // namespace app
