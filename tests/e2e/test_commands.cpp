// harbrek-terminal-test: the real program with commands that only end-to-end tests use.
//   test_emit {event, payload, count}  emits `count` events of that name with that payload
//   settings_update {input}            resolves null (the product's own command wins once it exists)
#include <array>
#include <string>

#include "app/command_table.h"
#include "app/run.h"
#include "commands/context.h"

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

commands::Reply settings_update(const commands::Context& context) {
    (void)TRY_ARG(context.arg<json::Value>("input"));
    return commands::Reply::resolve(nullptr);
}

constexpr std::array test_commands{
    app::sync_command("test_emit", test_emit),
    app::sync_command("settings_update", settings_update),
};

} // namespace

int main(int argc, char** argv) {
    return app::run(argc, argv, test_commands);
}
