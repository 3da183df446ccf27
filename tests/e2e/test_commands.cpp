// harbrek-terminal-test: the real program with commands that only end-to-end tests use.
//   test_emit {event, payload, count}  emits `count` events of that name with that payload
//   test_emit_stream {event, payload, count, method}
//                                      the same from a runtime thread, as a terminal's reader thread
//                                      emits while the main loop delivers; resolves with
//                                      {"elapsedMicroseconds"} spent emitting (benchmark). The
//                                      payload is an output event {sessionId, data: Base64}; the
//                                      method says how each event is made from the raw bytes:
//                                      "typed"     the event emitter's payload writer (the program's way)
//                                      "record"    Base64 text, a JSON record and its writer (the
//                                                  program's way before the emitter)
//                                      "prewritten" the payload text written once, handed to the
//                                                  sink each time (the bridge's own work alone)
//   test_output_flow {stream}          the shell's pacing of a terminal stream: {"unacknowledgedBytes",
//                                      "heldBytes", "producerPaused", "windowBytes", "producerLimitBytes"}
//   test_resident_bytes                the program's resident memory (VmRSS) in bytes; null in a
//                                      sanitizer build
//   test_start_backgrounds             {"window", "view"}: their background colours once setup had
//                                      run, before the page loaded
//
// Where the assistant and the updater go, from the environment (no window test may reach a real host):
//   HARBREK_TEST_AI_BASE           the base of the OpenAI, Anthropic, Gemini and OpenRouter APIs alike,
//                                  "http://127.0.0.1:PORT"; a closed loopback port without it
//   HARBREK_TEST_AI_CA             a PEM file of certificate authorities the providers trust besides the system's
//   HARBREK_TEST_UPDATE_ENDPOINT   the release manifest's URL; a closed loopback port without it
//   HARBREK_TEST_UPDATE_KEY        Base64 of the minisign public key file packages are signed with
//   HARBREK_TEST_UPDATE_CA         a PEM file of certificate authorities the updater trusts besides the system's
//   HARBREK_TEST_INSTALL_TARGET    the file an update replaces; "update-target" in $HOME without it
//
// Where the bundled toolkits and the marketplace are found, from the environment too:
//   HARBREK_TEST_RESOURCE_ROOT     the resource root: the catalogue is read from
//                                  "../marketplace/catalog.json" and the toolkit folders from
//                                  "../toolkits" beside it; the build's root without it
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/command_table.h"
#include "app/run.h"
#include "app/start_overrides.h"
#include "commands/context.h"
#include "events/events.h"
#include "json/json.h"
#include "services/keys/ssh_wire.h"
#include "shell/shell.h"

namespace {

commands::Reply test_emit(const commands::Context& context) {
    const auto event = TRY_ARG(context.arg<std::string>("event"));
    const auto payload = TRY_ARG(context.arg<json::Value>("payload"));
    const auto count = TRY_ARG(context.arg<unsigned>("count"));
    const std::string text = json::write(payload);
    for (unsigned i = 0; i < count; ++i)
        context.app.events.emit_text(event, text);
    return commands::Reply::resolve(nullptr);
}

// The output event as the session sinks wrote it before the typed emitter.
std::string record_payload(const std::string& session_id, const std::string& bytes) {
    json::Record payload;
    payload["sessionId"] = session_id;
    payload["data"] = services::keys::base64_encode(services::keys::as_bytes(bytes), services::keys::Padding::Yes);
    return json::write(payload);
}

runtime::Task<commands::Reply> test_emit_stream(commands::Context context) {
    const auto event = CO_TRY_ARG(context.arg<std::string>("event"));
    const auto payload = CO_TRY_ARG(context.arg<json::Value>("payload"));
    const auto count = CO_TRY_ARG(context.arg<unsigned>("count"));
    const auto method = CO_TRY_ARG(context.arg<std::string>("method"));
    if (method != "typed" && method != "record" && method != "prewritten")
        co_return commands::Reply::reject_text("method is typed, record or prewritten");
    const std::string session_id = payload.value("sessionId", "");
    const auto decoded = services::keys::base64_decode(payload.value("data", ""));
    if (!decoded)
        co_return commands::Reply::reject_text("payload.data must be Base64");
    const std::string bytes(decoded->begin(), decoded->end());
    const std::string prewritten = json::write(payload);

    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
        if (method == "typed")
            shell::emit(event, events::write_payload(events::LocalDataPayload{.session_id = session_id, .data = bytes}));
        else if (method == "record")
            shell::emit(event, record_payload(session_id, bytes));
        else
            shell::emit(event, prewritten);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    json::Record answer;
    answer["elapsedMicroseconds"] = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    co_return commands::Reply::resolve(std::move(answer));
}

commands::Reply test_output_flow(const commands::Context& context) {
    const auto stream = TRY_ARG(context.arg<std::string>("stream"));
    const auto figures = shell::output_figures(stream);
    const shell::FlowLimits limits;
    json::Record answer;
    answer["unacknowledgedBytes"] = figures.unacknowledged_bytes;
    answer["heldBytes"] = figures.held_bytes;
    answer["producerPaused"] = figures.producer_paused;
    answer["windowBytes"] = limits.window_bytes;
    answer["producerLimitBytes"] = limits.producer_limit_bytes;
    return commands::Reply::resolve(std::move(answer));
}

commands::Reply test_resident_bytes(const commands::Context&) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory and quarantine say nothing about the program's own use.
    return commands::Reply::resolve(nullptr);
#endif
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return commands::Reply::resolve(std::stoull(line.substr(6)) * 1024);
    }
    return commands::Reply::reject_text("VmRSS is not in /proc/self/status");
}

commands::Reply test_start_backgrounds(const commands::Context&) {
    const auto colours = shell::start_backgrounds();
    json::Record answer;
    answer["window"] = colours.window;
    answer["view"] = colours.view;
    return commands::Reply::resolve(std::move(answer));
}

constexpr std::array test_commands{
    app::sync_command("test_emit", test_emit),
    app::async_command("test_emit_stream", test_emit_stream),
    app::sync_command("test_output_flow", test_output_flow),
    app::sync_command("test_resident_bytes", test_resident_bytes),
    app::sync_command("test_start_backgrounds", test_start_backgrounds),
};

// Nothing listens on port 1 of the loopback: a call there is refused at once. The updater's
// manifest URL below uses the same port over https, the only scheme the updater accepts.
constexpr std::string_view closed_loopback = "http://127.0.0.1:1";

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

app::StartOverrides overrides_from_environment() {
    const std::string ai_base = environment("HARBREK_TEST_AI_BASE").value_or(std::string(closed_loopback));
    app::StartOverrides overrides;
    overrides.ai_endpoints = services::ai::providers::Endpoints{
        .openai_base = ai_base,
        .anthropic_base = ai_base,
        .gemini_base = ai_base,
        .openrouter_base = ai_base,
        .extra_ca_file = environment("HARBREK_TEST_AI_CA").value_or(""),
    };
    const std::filesystem::path home = environment("HOME").value_or(std::filesystem::temp_directory_path().string());
    overrides.updater = {
        .endpoint = environment("HARBREK_TEST_UPDATE_ENDPOINT").value_or("https://127.0.0.1:1/latest.json"),
        .public_key_base64 = environment("HARBREK_TEST_UPDATE_KEY"),
        .extra_ca_file = environment("HARBREK_TEST_UPDATE_CA"),
        .install_target = environment("HARBREK_TEST_INSTALL_TARGET").value_or((home / "update-target").string()),
    };
    if (auto resource_root = environment("HARBREK_TEST_RESOURCE_ROOT"))
        overrides.resource_root = std::filesystem::path(*resource_root);
    return overrides;
}

} // namespace

int main(int argc, char** argv) {
    app::run(argc, argv, test_commands, overrides_from_environment());
}
