// Port forward handlers: decode the arguments, call the repository or the SSH service, answer its
// result as JSON.
#include "commands/port_forwards.h"

#include <optional>
#include <string>

#include "services/port_forward/model_json.h"
#include "services/port_forward/repository.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"
#include "storage/models/common.h"

namespace commands::port_forwards {

namespace {

namespace store = services::port_forward;
using services::ssh::service::SshService;

} // namespace

// Handles port forwards at two levels: saved definitions, through the repository on the database
// pool, and running forwards, through SshService. The first group names a forward by its own id;
// the second needs a live session id, and a forward id as well when a single forward is started or
// stopped. Editing a saved definition here makes no call to SshService. Nothing is shared between
// the handlers beyond the registered state objects.
runtime::Task<Reply> list_forwards(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    // "hostId" may be left out or null as well as sent as text.
    auto host_id = CO_TRY_ARG(context.optional_arg<std::string>("hostId"));
    // A blank id lists every host's forwards; any other is used exactly as sent.
    if (host_id && storage::models::optional(*host_id)) {
        // The test above only decides the branch; the untrimmed text is what gets passed. So "   "
        // falls through to list_all, while " h1 " is looked up with its spaces.
        auto forwards = co_await store::list_for_host(state->pool, std::move(*host_id));
        co_return answer(forwards);
    }
    // Reached when "hostId" is absent, null or blank.
    auto forwards = co_await store::list_all(state->pool);
    co_return answer(forwards);
}

runtime::Task<Reply> get_forward(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The id is moved because it is not used again; the awaited result, found or failed, goes to
    // answer unchanged.
    auto forward = co_await store::get_forward(state->pool, std::move(id));
    co_return answer(forward);
}

runtime::Task<Reply> create_forward(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto input = CO_TRY_ARG(context.arg<store::PortForwardInput>("input"));
    // Saves the definition only. Running it on a session takes a separate start_session_forward or
    // apply_session_forwards call.
    auto forward = co_await store::create_forward(state->pool, std::move(input));
    co_return answer(forward);
}

runtime::Task<Reply> update_forward(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto input = CO_TRY_ARG(context.arg<store::PortForwardInput>("input"));
    // The id and the new contents arrive as separate arguments, and "id" decides which forward is
    // changed.
    auto forward = co_await store::update_forward(state->pool, std::move(id), std::move(input));
    co_return answer(forward);
}

runtime::Task<Reply> delete_forward(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // Works on the saved forward alone; this handler does not ask SshService to stop one that is
    // running.
    auto deleted = co_await store::delete_forward(state->pool, std::move(id));
    co_return answer(deleted);
}

runtime::Task<Reply> start_session_forward(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    auto forward_id = CO_TRY_ARG(context.arg<std::string>("forwardId"));
    // Starting is the one session operation here that is awaited, so the handler can be suspended
    // until the service has an outcome. Session id comes before forward id, and both are strings.
    auto started = co_await service->start_session_forward(std::move(session_id), std::move(forward_id));
    co_return answer(started);
}

runtime::Task<Reply> stop_session_forward(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    auto forward_id = CO_TRY_ARG(context.arg<std::string>("forwardId"));
    // A direct call with no co_await: the handler is still a coroutine because of co_return, but
    // it does not suspend while stopping.
    co_return answer(service->stop_session_forward(session_id, std::move(forward_id)));
}

runtime::Task<Reply> apply_session_forwards(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    // Takes no forward id; which forwards to apply is worked out by the service from the session.
    co_return answer(service->apply_session_forwards(session_id));
}

runtime::Task<Reply> list_active_forwards(Context context) {
    auto service = CO_TRY_ARG(context.state<SshService>("service"));
    auto session_id = CO_TRY_ARG(context.arg<std::string>("sessionId"));
    // Reports on one session, unlike list_forwards, which reads saved definitions from the
    // database.
    co_return answer(service->list_active_forwards(session_id));
}

} // namespace commands::port_forwards
