// Setup hook and exit handling.
#include "app/lifecycle.h"

#include <cstdio>
#include <cstdlib>

#include "app/paths.h"
#include "app/start_overrides.h"
#include "commands/ai/ai.h"
#include "commands/app_paths.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "services/ai/orchestrator.h"
#include "services/ai/store/store.h"
#include "services/deploy/runner.h"
#include "services/deploy/runs.h"
#include "services/deploy/service.h"
#include "services/keyring/os_keyring_service.h"
#include "services/local_pty/local_pty_service.h"
#include "services/local_pty/ui_event_sink.h"
#include "services/mcp/bridge.h"
#include "services/resources/resource_root.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"

namespace app {

namespace {
constexpr std::string_view log_target = "harbrek_terminal_lib";
}

void start_logging(LogStream stream) {
    if (!logging::install(stream == LogStream::Stdout ? logging::Output::Stdout : logging::Output::Stderr)) {
        std::fprintf(stderr, "Unable to install global subscriber: a global logger is already installed\n");
        std::exit(101);
    }
    logging::info(log_target, "starting Harbrek Terminal");
}

Result<void> setup(commands::AppHandle& app) {
    return setup(app, StartOverrides{});
}

Result<void> setup(commands::AppHandle& app, const StartOverrides& overrides) {
    auto state = TRY(runtime::block_on(storage::AppState::initialize(data_directory())));
    auto pool = state.pool;
    app.state.add(std::make_shared<storage::AppState>(std::move(state)));
    // The data directory, resolved afresh by each handler that writes into it, and the resource root
    // the build fixed (a test program may aim it elsewhere).
    app.state.add(std::make_shared<commands::AppPaths>(commands::AppPaths{
        .data_directory = []() -> std::expected<std::filesystem::path, std::string> {
            if (auto directory = data_directory())
                return *directory;
            return std::unexpected("neither XDG_DATA_HOME nor HOME names a data directory");
        },
        .resource_root = overrides.resource_root.value_or(services::resources::resource_root()),
    }));

    auto reconciled = runtime::block_on(services::ai::store::reconcile_interrupted_runs(pool));
    if (!reconciled)
        logging::warn(log_target, "failed to reconcile interrupted AI runs", {{"error", reconciled.error().debug()}});
    else if (*reconciled > 0)
        logging::info(log_target, "reconciled interrupted AI runs", {{"reconciled", *reconciled}});

    // The secret store, then the SSH service holding a clone of it and of the pool.
    std::shared_ptr<services::keyring::KeyringService> secret_store =
        std::make_shared<services::keyring::OsKeyringService>(std::string(services::keyring::service_name));
    app.state.add(secret_store);
    auto ssh = std::make_shared<services::ssh::service::SshService>(secret_store, pool, app.events);
    app.state.add(ssh);
    // Local terminals: none until the page opens one.
    app.state.add(std::make_shared<services::local_pty::LocalPtyService>());
    // The MCP bridge over the pool and the secret store; it holds no clients of its own. The
    // assistant reaches MCP servers through this same object.
    auto mcp_bridge = std::make_shared<services::mcp::bridge::McpBridge>(pool, secret_store);
    app.state.add(mcp_bridge);
    // The assistant's orchestrator, and its settings read in the background (which creates their row).
    auto orchestrator = std::make_shared<services::ai::orchestrator::Orchestrator>(
        pool, secret_store, overrides.ai_endpoints.value_or(services::ai::providers::build_endpoints()), mcp_bridge,
        app.events);
    app.state.add(orchestrator);
    commands::ai::install(orchestrator);
    // Deploy runs an earlier process left unfinished can never finish now: they end "failed".
    auto swept = runtime::block_on(services::deploy::runs::reconcile_interrupted_runs(pool));
    if (!swept)
        logging::warn(log_target, "failed to reconcile interrupted deploy runs", {{"error", swept.error().debug()}});
    // The deploy service and its runner over the same pool and SSH service.
    auto deploy = std::make_shared<services::deploy::profiles::DeployService>(pool);
    auto deploy_runner = std::make_shared<services::deploy::runner::DeployRunner>(pool);
    deploy_runner->attach_ssh(ssh);
    deploy->attach_ssh(ssh);
    deploy->attach_runner(deploy_runner);
    app.state.add(deploy);
    return {};
}

void on_exit(commands::AppHandle& app) {
    // Local terminals first: their shells are killed and each is reported removed.
    if (auto local_terminals = app.state.find<services::local_pty::LocalPtyService>()) {
        services::local_pty::UiEventSink events(app.events);
        local_terminals->shutdown_all(events);
    }
    // Then every SSH session, within one 2-second deadline.
    if (auto ssh = app.state.find<services::ssh::service::SshService>())
        ssh->shutdown_all();
}

} // namespace app
