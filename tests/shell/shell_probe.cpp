// A small program on the shell for the shell tests. argv[1] picks what it does:
//   wait        run until the window is closed or a signal arrives
//   fail-setup  setup fails with a SETUP error
//   post        after Ready, another thread posts a task to the UI and then requests exit
//   restart     argv[2] is a marker file: the first start creates it and requests a restart,
//               the second start requests exit
// Each step is one line on stdout; "main=1" says it ran on the thread that called shell::run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "shell/shell.h"

namespace shell_test {
std::span<const shell::Asset> probe_page();
}

namespace {

std::thread::id main_thread;

void say(std::string_view what) {
    std::printf("%.*s main=%d\n", static_cast<int>(what.size()), what.data(),
                std::this_thread::get_id() == main_thread ? 1 : 0);
    std::fflush(stdout);
}

void on_ready(std::string_view mode, const std::string& marker) {
    if (mode == "post") {
        std::thread([] {
            shell::post_to_ui([] { say("posted"); });
            shell::request_exit();
        }).detach();
        return;
    }
    if (mode != "restart")
        return;
    if (std::filesystem::exists(marker)) {
        std::thread([] { shell::request_exit(); }).detach();
        return;
    }
    std::ofstream{marker} << "started\n";
    std::thread([] { shell::request_restart(); }).detach();
}

} // namespace

int main(int argc, char** argv) {
    main_thread = std::this_thread::get_id();
    const std::string mode = argc > 1 ? argv[1] : "wait";
    const std::string marker = argc > 2 ? argv[2] : "";

    std::string args = "args";
    for (int i = 1; i < argc; ++i)
        args += std::string(" ") + argv[i];
    std::printf("%s\n", args.c_str());
    std::fflush(stdout);

    shell::ShellConfig config{
        .main_window = {.label = "probe-main",
                        .title = "Shell Probe",
                        .width = 1000,
                        .height = 700,
                        .min_width = 640,
                        .min_height = 480},
        .assets = shell_test::probe_page(),
        .icon_png = {},
        .updater = {},
    };
    shell::Callbacks callbacks{
        .setup = [&]() -> Result<void> {
            say("setup");
            if (mode == "fail-setup")
                return std::unexpected(AppError::setup("Harbrek Terminal could not prepare its local database."));
            return {};
        },
        .on_run_event =
            [&](shell::RunEvent event) {
                switch (event) {
                case shell::RunEvent::Ready:
                    say("ready");
                    on_ready(mode, marker);
                    return;
                case shell::RunEvent::Exit:
                    say("exit");
                    return;
                }
            },
        .invoke = {},
    };
    return shell::run(argc, argv, config, std::move(callbacks));
}
