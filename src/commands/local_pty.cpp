// Local terminal handlers: decode the arguments, call the local terminal service, answer as JSON.
#include "commands/local_pty.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "commands/terminal_input.h"
#include "services/local_pty/local_pty_service.h"
#include "services/local_pty/ui_event_sink.h"

namespace commands::local_pty {

namespace {

using services::local_pty::LocalPtyService;

// The local terminals' events as "local:*" events through the application's emitter.
std::shared_ptr<services::local_pty::LocalPtyEvents> ui_events(const AppHandle& app) {
    return std::make_shared<services::local_pty::UiEventSink>(app.events);
}

} // namespace

Reply local_pty_open(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto request = TRY_ARG(context.arg<services::local_pty::OpenLocalPtyRequest>("request"));
    return answer(service->open(ui_events(context.app), request));
}

Reply local_pty_write(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto data = TRY_ARG(context.arg<std::string>("data"));
    return answer(service->write(id, decode_terminal_input(data)));
}

Reply local_pty_resize(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto cols = TRY_ARG(context.arg<std::uint16_t>("cols"));
    auto rows = TRY_ARG(context.arg<std::uint16_t>("rows"));
    return answer(service->resize(id, cols, rows));
}

Reply local_pty_close(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    auto id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto events = ui_events(context.app);
    return answer(service->close(*events, id));
}

Reply local_pty_list(const Context& context) {
    auto service = TRY_ARG(context.state<LocalPtyService>("service"));
    return Reply::resolve(json::encode(service->list()));
}

} // namespace commands::local_pty
