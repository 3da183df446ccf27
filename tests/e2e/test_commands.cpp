// harbrek-terminal-test: the real program with commands that only end-to-end tests use.
//   test_emit {event, payload, count}  emits `count` events of that name with that payload
//   test_emit_stream {event, payload, count, prewritten}
//                                      the same from a runtime thread, as a terminal's reader thread
//                                      emits while the main loop delivers; resolves with
//                                      {"elapsedMicroseconds"} spent emitting. With prewritten the
//                                      payload is written to JSON once and handed to the shell as
//                                      text, which leaves only the bridge's own work (benchmark)
#include <array>
#include <chrono>
#include <string>

#include "app/command_table.h"
#include "app/run.h"
#include "commands/context.h"
#include "shell/shell.h"

namespace {

commands::Reply test_emit(const commands::Context& context) {
    const auto event = TRY_ARG(context.arg<std::string>("event"));
    const auto payload = TRY_ARG(context.arg<json::Value>("payload"));
    const auto count = TRY_ARG(context.arg<unsigned>("count"));
    const json::Record record(payload);
    for (unsigned i = 0; i < count; ++i)
        context.app.events->emit(event, record);
    return commands::Reply::resolve(nullptr);
}

runtime::Task<commands::Reply> test_emit_stream(commands::Context context) {
    const auto event = CO_TRY_ARG(context.arg<std::string>("event"));
    const auto payload = CO_TRY_ARG(context.arg<json::Value>("payload"));
    const auto count = CO_TRY_ARG(context.arg<unsigned>("count"));
    const auto prewritten = CO_TRY_ARG(context.arg<bool>("prewritten"));
    const json::Record record(payload);
    const std::string text = json::write(record);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
        if (prewritten)
            shell::emit(event, text);
        else
            context.app.events->emit(event, record);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    json::Record answer;
    answer["elapsedMicroseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    co_return commands::Reply::resolve(std::move(answer));
}

constexpr std::array test_commands{
    app::sync_command("test_emit", test_emit),
    app::async_command("test_emit_stream", test_emit_stream),
};

} // namespace

int main(int argc, char** argv) {
    return app::run(argc, argv, test_commands);
}
