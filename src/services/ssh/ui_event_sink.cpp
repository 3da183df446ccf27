// UiEventSink: session events to the page.
#include "services/ssh/ui_event_sink.h"

#include "commands/context.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/model_json.h"

namespace services::ssh::service {

namespace {

void emit(commands::AppHandle* app, std::string_view event, const json::Record& payload) {
    if (app->events)
        app->events->emit(event, payload);
}

} // namespace

void UiEventSink::on_data(const std::string& session_id, std::string_view bytes) {
    if (bytes.empty())
        return;
    json::Record payload;
    payload["sessionId"] = session_id;
    payload["data"] = keys::base64_encode(keys::as_bytes(bytes), keys::Padding::Yes);
    emit(m_app, "ssh:data", payload);
}

void UiEventSink::on_status(const std::string& session_id, model::SessionStatus status,
                            std::optional<model::DisconnectReason> reason) {
    emit(m_app, "ssh:status", json::encode(model::SessionStatusEvent{session_id, status, reason}));
}

void UiEventSink::on_error(const std::string& session_id, const std::string& message) {
    json::Record payload;
    payload["sessionId"] = session_id;
    payload["message"] = message;
    emit(m_app, "ssh:error", payload);
}

void UiEventSink::on_removed(const std::string& session_id, model::DisconnectReason reason) {
    emit(m_app, "ssh:removed", json::encode(model::SessionRemovedEvent{session_id, reason}));
}

} // namespace services::ssh::service
