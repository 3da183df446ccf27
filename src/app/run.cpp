// The window program's start-up: the shell's configuration, its wiring to the command table and
// to backend events, the setup hook and the exit handling.
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/lifecycle.h"
#include "app/start_overrides.h"
#include "app/start_paint.h"
#include "app_identity.h"
#include "process/process.h"
#include "runtime/runtime.h"
#include "shell/shell.h"
#include "storage/app_state.h"
#include "storage/repositories/settings.h"
#include "shell/update_build_settings.h"
#include "shell/web_engine.h"
#include "json/json.h"

extern "C" const unsigned char harbrek_window_icon_png[];
extern "C" const unsigned char harbrek_window_icon_png_end[];

namespace app {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Backend events go to the page through the shell.
class ShellEvents final : public events::Sink {
public:
    void deliver(std::string_view name, std::string payload_json) override {
        shell::emit(name, std::move(payload_json));
    }
    void deliver_in_stream(std::string_view name, std::string payload_json, events::StreamTag tag) override {
        shell::emit_in_stream(name, std::move(payload_json), tag.stream_id, tag.output_bytes);
    }
    std::shared_ptr<events::FlowGate> gate(std::string_view stream_id) override {
        return shell::output_gate(stream_id);
    }
    void discard_held_output(std::string_view stream_id) override { shell::discard_held_output(stream_id); }
};

// The shell's configuration: identity, the "main" window, the page and the updater, with the
// overrides' updater fields in place of the build's.
shell::ShellConfig build_config(const UpdaterOverrides& overrides) {
    shell::ShellConfig config;
    config.main_window = {"main", std::string(identity::product_name), 1280, 800, 900, 560};
    config.assets = shell::page_assets();
    config.icon_png = {harbrek_window_icon_png, harbrek_window_icon_png_end};
    config.updater = {
        .endpoint = std::string(shell::updater::build::endpoint),
        .public_key_base64 = std::string(shell::updater::build::public_key_base64),
        .extra_ca_file = std::string(shell::updater::build::extra_ca_file),
        .current_version = std::string(identity::version),
        .install_target = overrides.install_target.value_or(std::filesystem::path{}),
    };
    config.updater.endpoint = overrides.endpoint.value_or(config.updater.endpoint);
    config.updater.public_key_base64 = overrides.public_key_base64.value_or(config.updater.public_key_base64);
    config.updater.extra_ca_file = overrides.extra_ca_file.value_or(config.updater.extra_ca_file);
    return config;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it; an exception the
// building throws is logged there and rethrown here, to the caller that waits.
shell::ShellConfig build_config_on_large_stack(const UpdaterOverrides& overrides) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    struct Built {
        const UpdaterOverrides& overrides;
        shell::ShellConfig config;
        std::exception_ptr thrown;
    } built{overrides, {}, {}};
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* out) noexcept -> void* {
            auto& result = *static_cast<Built*>(out);
            try {
                result.config = build_config(result.overrides);
            } catch (...) {
                result.thrown = std::current_exception();
                runtime::log_escaped_exception("configuration thread", result.thrown);
            }
            return nullptr;
        },
        &built);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (built.thrown)
        std::rethrow_exception(built.thrown);
    return std::move(built.config);
}

// Before the first frame: the window in the saved theme's background, so a dark page does not
// open on a white flash. The default theme when the settings cannot be read.
void paint_saved_theme(const commands::AppHandle& app) {
    std::string theme = "dark";
    if (auto state = app.state.find<storage::AppState>()) {
        if (auto settings = runtime::block_on(storage::repositories::settings::get_settings(state->pool)))
            theme = settings->theme;
    }
    shell::set_start_background(start_background(theme, shell::desktop_prefers_dark()));
}

// The product's table, then the extra commands.
std::vector<CommandEntry> full_table(std::span<const CommandEntry> extra_commands) {
    std::vector<CommandEntry> table(command_table().begin(), command_table().end());
    table.insert(table.end(), extra_commands.begin(), extra_commands.end());
    return table;
}

} // namespace

void invoke(commands::AppHandle& app, std::span<const CommandEntry> table, std::string name, std::string args_json,
            std::function<void(bool ok, std::string value_json)> reply) {
    auto args = json::parse(args_json);
    if (!args)
        return reply(false,
                     json::write(json::Value("invalid args for command `" + name + "`: " + args.error().message)));
    Invoke call{name, std::move(*args),
                [reply](commands::Reply answer) { reply(answer.ok, std::move(answer).text()); }};
    if (!dispatch(app, std::move(call), table))
        reply(false, json::write(json::Value(command_not_found_text(name))));
}

void run(int argc, char** argv, std::span<const CommandEntry> extra_commands) {
    run(argc, argv, extra_commands, StartOverrides{});
}

void run(int argc, char** argv, std::span<const CommandEntry> extra_commands, const StartOverrides& overrides) {
    // While this is the only thread: the environment the web processes inherit.
    shell::prepare_web_engine_environment();
    // Before anything is written: a reader that goes away must not end the process.
    process::ignore_sigpipe();
    start_logging(LogStream::Stdout);
    shell::ShellConfig config = build_config_on_large_stack(overrides.updater);

    // The application handle, its event sink and the table live until the process ends: tasks
    // may still hold them at exit.
    static commands::AppHandle app;
    app.events = events::Emitter(std::make_shared<ShellEvents>());
    static const std::vector<CommandEntry> table = full_table(extra_commands);
    static const StartOverrides start_overrides = overrides;

    shell::Callbacks callbacks;
    callbacks.setup = []() -> Result<void> {
        TRY(setup(app, start_overrides));
        paint_saved_theme(app);
        return {};
    };
    callbacks.on_run_event = [](shell::RunEvent event) {
        if (event == shell::RunEvent::Exit)
            on_exit(app);
    };
    callbacks.invoke = [](std::string name, std::string args_json, shell::Reply reply) {
        invoke(app, table, std::move(name), std::move(args_json), std::move(reply));
    };
    const int status = shell::run(argc, argv, config, std::move(callbacks));
    // Work still running (commands, copies, threads the exit does not wait for) is not waited for:
    // the process ends here, before any destructor could pull a state object from under it.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace app
