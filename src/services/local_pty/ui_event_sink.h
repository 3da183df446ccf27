// UiEventSink: the application's local terminal event sink, emitting the "local:*" events.
#pragma once

#include "events/events.h"
#include "services/local_pty/local_pty_service.h"

namespace services::local_pty {

// Emits through the application's event emitter; any thread. An emitter without a sink drops
// every event.
class UiEventSink final : public LocalPtyEvents {
public:
    explicit UiEventSink(events::Emitter events) : m_events(std::move(events)) {}

    // "local:data" {"sessionId","data"}: the bytes in padded standard Base64.
    void on_data(std::string_view session_id, std::string_view bytes) override;
    // "local:status" {"sessionId","status"}.
    void on_status(const LocalStatusEvent& event) override;
    // "local:error" {"sessionId","message"}.
    void on_error(const LocalErrorEvent& event) override;
    // "local:removed" {"sessionId"}.
    void on_removed(const LocalRemovedEvent& event) override;
    // The application sink's gate of the terminal's output stream.
    std::shared_ptr<events::FlowGate> output_gate(std::string_view session_id) override;
    // The application sink's held output of the stream goes.
    void on_output_flushed(std::string_view session_id) override;

private:
    events::Emitter m_events;
};

} // namespace services::local_pty
