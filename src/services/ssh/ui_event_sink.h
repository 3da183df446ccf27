// UiEventSink: the application's session event sink, emitting the "ssh:*" events.
#pragma once

#include "services/ssh/client.h"

namespace commands {
struct AppHandle;
}

namespace services::ssh::service {

// Emits through the application handle's event sink; any thread. A handle without a sink drops
// every event.
class UiEventSink final : public client::SshEventSink {
public:
    explicit UiEventSink(commands::AppHandle& app) : m_app(&app) {}

    // "ssh:data" {"sessionId","data"}: the bytes in padded standard Base64.
    void on_data(const std::string& session_id, std::string_view bytes) override;
    // "ssh:status" {"sessionId","status","reason"}, reason null when absent.
    void on_status(const std::string& session_id, model::SessionStatus status,
                   std::optional<model::DisconnectReason> reason) override;
    // "ssh:error" {"sessionId","message"}.
    void on_error(const std::string& session_id, const std::string& message) override;
    // "ssh:removed" {"sessionId","reason"}.
    void on_removed(const std::string& session_id, model::DisconnectReason reason) override;

private:
    commands::AppHandle* m_app;
};

} // namespace services::ssh::service
