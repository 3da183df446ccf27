// The window program's start-up and the shared logging start.
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/lifecycle.h"
#include "app_identity.h"
#include "shell/shell.h"

namespace app {

namespace {

constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// The shell's configuration: identity, the "main" window and the page it shows first.
shell::ShellConfig build_config() {
    shell::ShellConfig config;
    config.main_window = {"main", std::string(identity::product_name), 1280, 800, 900, 560};
    config.page_html = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Harbrek Terminal</title>"
                       "</head><body><div id=\"root\">Harbrek Terminal</div></body></html>";
    return config;
}

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
shell::ShellConfig build_config_on_large_stack() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    shell::ShellConfig config;
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            *static_cast<shell::ShellConfig*>(out) = build_config();
            return nullptr;
        },
        &config);
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    return config;
}

} // namespace

int run(int argc, char** argv) {
    start_logging(LogStream::Stdout);
    shell::ShellConfig config = build_config_on_large_stack();

    // The application handle lives until the process ends: tasks may still hold it at exit.
    static commands::AppHandle app;
    shell::Callbacks callbacks;
    callbacks.setup = [] { return setup(app); };
    callbacks.on_run_event = [](shell::RunEvent event) {
        if (event == shell::RunEvent::Exit)
            on_exit(app);
    };
    return shell::run(argc, argv, config, std::move(callbacks));
}

} // namespace app
