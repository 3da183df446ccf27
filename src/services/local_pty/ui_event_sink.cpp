// UiEventSink: local terminal events to the page.
#include "services/local_pty/ui_event_sink.h"

namespace services::local_pty {

// A read can end in the middle of a multi-byte character, so the bytes go on as they came, never
// treated as whole text here.
void UiEventSink::on_data(std::string_view session_id, std::string_view bytes) {
    m_events.emit<events::LocalData>({.session_id = session_id, .data = bytes});
}

void UiEventSink::on_status(const LocalStatusEvent& event) {
    m_events.emit<events::LocalStatus>({.session_id = event.session_id, .status = status_name(event.status)});
}

void UiEventSink::on_error(const LocalErrorEvent& event) {
    m_events.emit<events::LocalError>({.session_id = event.session_id, .message = event.message});
}

void UiEventSink::on_removed(const LocalRemovedEvent& event) {
    m_events.emit<events::LocalRemoved>({.session_id = event.session_id});
}

// Looked up by the same session id that on_data emits under, so the gate and the output it holds
// back belong to one terminal.
std::shared_ptr<events::FlowGate> UiEventSink::output_gate(std::string_view session_id) {
    return m_events.gate(session_id);
}

void UiEventSink::on_output_flushed(std::string_view session_id) {
    m_events.discard_held_output(session_id);
}

} // namespace services::local_pty
