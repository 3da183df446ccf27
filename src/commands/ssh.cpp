// SSH terminal handlers: decode the arguments, call the SSH service, answer its result as JSON.
#include "commands/ssh.h"

#include <cstdint>
#include <optional>

#include "commands/terminal_input.h"
#include "services/ssh/model_json.h"
#include "services/ssh/service.h"

namespace commands::ssh {

namespace {

using services::ssh::service::SshService;

} // namespace

// Drives SSH terminal sessions through SshService, from connecting to disconnecting. connect
// answers with the session, and later commands refer to it by "sessionId". connect and disconnect
// are coroutines and take Context by value, so that it lives in the coroutine frame across a
// suspension. The others finish within the call and can borrow it by reference.
runtime::Task<Reply> connect(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto request = CO_TRY_ARG(context.arg<services::ssh::model::ConnectRequest>("request"));
    auto session = co_await service->connect(std::move(request));
    co_return answer(session);
}

runtime::Task<Reply> disconnect(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    // Ending a session is a direct call; only connect awaits the service.
    co_return answer(service->disconnect(session_id));
}

Reply write(const Context& context) {
    auto service = TRY_ARG(context.state<SshService>("service"));
    auto session_id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto data = TRY_ARG(context.arg<std::string>("data"));
    // The decoded bytes are a temporary that lasts until write returns. "base64:Aw==" sends the
    // single byte 3, which is Ctrl+C, while "exit" goes as typed.
    return answer(service->write(session_id, decode_terminal_input(data)));
}

Reply resize(const Context& context) {
    auto service = TRY_ARG(context.state<SshService>("service"));
    auto session_id = TRY_ARG(context.arg<std::string>("sessionId"));
    auto cols = TRY_ARG(context.arg<std::uint16_t>("cols"));
    auto rows = TRY_ARG(context.arg<std::uint16_t>("rows"));
    // Columns come before rows, as in the local terminal's resize; the equal types would hide a
    // swap.
    return answer(service->resize(session_id, cols, rows));
}

Reply accept_host_key(const Context& context) {
    auto service = TRY_ARG(context.state<SshService>("service"));
    auto session_id = TRY_ARG(context.arg<std::string>("sessionId"));
    // Only the session id is sent, with no key or fingerprint, so the decision applies to whatever
    // key the service holds for that session.
    return answer(service->accept_host_key(session_id));
}

Reply reject_host_key(const Context& context) {
    auto service = TRY_ARG(context.state<SshService>("service"));
    auto session_id = TRY_ARG(context.arg<std::string>("sessionId"));
    // Takes the same argument as accept_host_key; the page's choice is expressed by which command
    // it calls.
    return answer(service->reject_host_key(session_id));
}

Reply list_sessions(const Context& context) {
    auto service = TRY_ARG(context.state<SshService>("service"));
    // Listing has no failure result to pass to answer, so the value is encoded and resolved
    // directly.
    return Reply::resolve(json::encode(service->list()));
}

} // namespace commands::ssh
