// Local terminal handlers: decode the arguments, call the local terminal service, answer as JSON.
#include "commands/local_pty.h"

#include <cstdint>
#include <span>
#include <vector>

#include "commands/terminal_input.h"
#include "services/keys/ssh_wire.h"
#include "services/local_pty/local_pty_service.h"

namespace commands::local_pty {

namespace {

using services::local_pty::LocalPtyService;

// Connects the page's local terminal commands to LocalPtyService and carries the terminal's events
// back to the page. Requests run inward: a handler takes the service from the managed state,
// decodes its arguments and turns the service's result into a Reply. Events run outward: UiEvents
// encodes each one as JSON and emits it under a "local:" name on the application's sink. The
// handlers keep no state between calls; sessions are told apart by the id the page sends.
class UiEvents final : public services::local_pty::LocalPtyEvents {
public:
    explicit UiEvents(EventSink* sink) : m_sink(sink) {}

    void on_data(std::string_view session_id, std::string_view bytes) override {
        // Output is raw bytes and a chunk may end inside a multi-byte character, which a JSON
        // string cannot hold, so it travels as padded Base64: the two bytes "hi" become "aGk=".
        const auto raw = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        emit("local:data",
             services::local_pty::LocalDataEvent{std::string(session_id),
                                                 services::keys::base64_encode(raw, services::keys::Padding::Yes)});
    }
    void on_status(const services::local_pty::LocalStatusEvent& event) override { emit("local:status", event); }
    void on_error(const services::local_pty::LocalErrorEvent& event) override { emit("local:error", event); }
    void on_removed(const services::local_pty::LocalRemovedEvent& event) override { emit("local:removed", event); }

private:
    template <class Event> void emit(std::string_view name, const Event& event) {
        // Without a sink the event is dropped before it is encoded, so the service may report
        // events whether or not a page is listening.
        if (m_sink != nullptr)
            m_sink->emit(name, json::encode(event));
    }

    // The application's sink lives for the whole process.
    EventSink* m_sink;
};

} // namespace

// Builds a new object on each call. That is harmless because UiEvents holds nothing but the sink
// pointer, so events sent through different objects reach the same sink.
std::shared_ptr<services::local_pty::LocalPtyEvents> ui_events(const AppHandle& app) {
    return std::make_shared<UiEvents>(app.events);
}

Reply local_pty_open(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto request = TRY_ARG(context.arg<services::local_pty::OpenLocalPtyRequest>("request"));
    // The events object is handed over as a shared_ptr, so the service can hold it after this
    // handler has returned.
    return answer(service->open(ui_events(context.app), request));
}

Reply local_pty_write(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto data = TRY_ARG(context.arg<std::string>("data"));
    // With "base64:bHMK" the service gets the three bytes of "ls" and a newline; "date" goes
    // through unchanged.
    return answer(service->write(id, decode_terminal_input(data)));
}

Reply local_pty_resize(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto cols = TRY_ARG(context.arg<std::uint16_t>("cols"));
    auto rows = TRY_ARG(context.arg<std::uint16_t>("rows"));
    // Both sizes are std::uint16_t, so swapping them would still compile; columns go first.
    return answer(service->resize(id, cols, rows));
}

Reply local_pty_close(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto events = ui_events(context.app);
    // close takes the events by reference, and the local shared_ptr keeps the object alive for the
    // length of the call.
    return answer(service->close(*events, id));
}

Reply local_pty_list(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    // list gives a plain value with no error case, so it is encoded directly instead of going
    // through answer.
    return Reply::resolve(json::encode(service->list()));
}

} // namespace commands::local_pty
