// UiEventSink: session events to the page.
#include "services/ssh/ui_event_sink.h"

namespace services::ssh::service {

// Turns each session callback into one typed event carrying the session id and passes it to the
// emitter, with statuses and reasons sent as their names rather than enum values.
void UiEventSink::on_data(const std::string& session_id, std::string_view bytes) {
    // An empty chunk carries no output, so no event goes out for it.
    if (bytes.empty())
        return;
    m_events.emit<events::SshData>({.session_id = session_id, .data = bytes});
}

void UiEventSink::on_status(const std::string& session_id, model::SessionStatus status,
                            std::optional<model::DisconnectReason> reason) {
    std::optional<std::string_view> reason_text;
    if (reason)
        reason_text = model::reason_name(*reason);
    m_events.emit<events::SshStatus>(
        {.session_id = session_id, .status = model::status_name(status), .reason = reason_text});
}

void UiEventSink::on_error(const std::string& session_id, const std::string& message) {
    m_events.emit<events::SshError>({.session_id = session_id, .message = message});
}

void UiEventSink::on_removed(const std::string& session_id, model::DisconnectReason reason) {
    m_events.emit<events::SshRemoved>({.session_id = session_id, .reason = model::reason_name(reason)});
}

// The session loop leaves shell output unread while this gate is paused; a null result means the
// output is never held back.
std::shared_ptr<events::FlowGate> UiEventSink::output_gate(const std::string& session_id) {
    return m_events.gate(session_id);
}

} // namespace services::ssh::service
