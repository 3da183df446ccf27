// UiEventSink: the application's session event sink, emitting the "ssh:*" events.
#pragma once

#include "events/events.h"
#include "services/ssh/client.h"

namespace services::ssh::service {

// Emits through the application's event emitter; any thread. An emitter without a sink drops
// every event.
class UiEventSink final : public client::SshEventSink {
public:
    explicit UiEventSink(events::Emitter events) : m_events(std::move(events)) {}

    // "ssh:data" {"sessionId","data"}: the bytes in padded standard Base64.
    void on_data(const std::string& session_id, std::string_view bytes) override;
    // "ssh:status" {"sessionId","status","reason"}, reason null when absent.
    void on_status(const std::string& session_id, model::SessionStatus status,
                   std::optional<model::DisconnectReason> reason) override;
    // "ssh:error" {"sessionId","message"}.
    void on_error(const std::string& session_id, const std::string& message) override;
    // "ssh:removed" {"sessionId","reason"}.
    void on_removed(const std::string& session_id, model::DisconnectReason reason) override;
    // The gate the application's sink keeps for the session's output, if any.
    std::shared_ptr<events::FlowGate> output_gate(const std::string& session_id) override;

private:
    events::Emitter m_events;
};

} // namespace services::ssh::service
