// Ownership helpers for GLib objects, signal connections and sources. Shell-private.
#pragma once

#include <glib-object.h>

#include <memory>

namespace shell {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A signal handler on an object the owner keeps a reference to; disconnected when this goes away.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(gpointer instance, gulong id) : m_instance(instance), m_id(id) {}
    ~SignalConnection() { disconnect(); }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;

    // Takes over a new connection, disconnecting the one held before.
    void reset(gpointer instance, gulong id) noexcept {
        disconnect();
        m_instance = instance;
        m_id = id;
    }

    // Safe after the object was disposed (which drops every handler) as long as the owner
    // still holds a reference to it.
    void disconnect() noexcept {
        if (m_id != 0 && g_signal_handler_is_connected(m_instance, m_id))
            g_signal_handler_disconnect(m_instance, m_id);
        m_id = 0;
    }

private:
    gpointer m_instance = nullptr;
    gulong m_id = 0;
};

// A source attached to the default main context; removed when this goes away.
class SourceId {
public:
    explicit SourceId(guint id) : m_id(id) {}
    ~SourceId() {
        if (m_id != 0)
            g_source_remove(m_id);
    }
    SourceId(const SourceId&) = delete;
    SourceId& operator=(const SourceId&) = delete;

private:
    guint m_id;
};

} // namespace shell
