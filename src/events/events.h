// The backend's events: the event types made from event_list.inc, the sink that carries them to
// the page, the typed emitter every service is handed when it is built, and the flow gate through
// which the consumer of an output stream can hold its producer back.
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "events/payloads.h"

namespace events {

// One type per declared event: its name and its payload record.
#define EVENT(type, event_name, payload_type)                                                      \
    struct type {                                                                                  \
        static constexpr std::string_view name = event_name;                                      \
        using Payload = payload_type;                                                              \
    };
#include "events/event_list.inc"
#undef EVENT

// Every declared event name, in list order.
std::span<const std::string_view> event_names();

template <class E>
concept Event = requires(const typename E::Payload& payload) {
    { E::name } -> std::convertible_to<std::string_view>;
    { write_payload(payload) } -> std::same_as<std::string>;
    { stream_tag(payload) } -> std::same_as<StreamTag>;
};

class FlowGate;

// Carries events to the page (the window's shell) or to whoever reads them (the driver's output,
// a test). Any thread; events handed over by one thread arrive in the order they were handed over.
// Delivery never fails for the caller and never waits for the page.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void deliver(std::string_view name, std::string payload_json) = 0;
    // The same for an event of a terminal stream; a sink that paces output overrides it. By
    // default the tag is ignored.
    virtual void deliver_in_stream(std::string_view name, std::string payload_json, StreamTag tag);
    // The gate of one output stream (a terminal's output, by session id), when the consumer holds
    // producers back; null when it never does. A producer asks once, when its stream starts.
    virtual std::shared_ptr<FlowGate> gate(std::string_view stream_id);
    // The stream's terminal threw away the output nobody had read (an interrupt): output the
    // consumer holds back and has not passed on goes too, as it would have with the terminal.
    // By default nothing is held, so nothing goes.
    virtual void discard_held_output(std::string_view stream_id);
};

// What a service emits through: a cheap copyable handle on the application's sink. A default
// emitter drops everything.
class Emitter {
public:
    Emitter() = default;
    explicit Emitter(std::shared_ptr<Sink> sink) : m_sink(std::move(sink)) {}

    template <Event E>
    void emit(const typename E::Payload& payload) const {
        if (!m_sink)
            return;
        const StreamTag tag = stream_tag(payload);
        if (tag.stream_id.empty())
            m_sink->deliver(E::name, write_payload(payload));
        else
            m_sink->deliver_in_stream(E::name, write_payload(payload), tag);
    }

    // An event that is not in the list, its payload already JSON text: for test tools only.
    void emit_text(std::string_view name, std::string payload_json) const;

    // See Sink::gate; null without a sink.
    std::shared_ptr<FlowGate> gate(std::string_view stream_id) const;
    // See Sink::discard_held_output.
    void discard_held_output(std::string_view stream_id) const;

private:
    std::shared_ptr<Sink> m_sink;
};

// Lets the consumer of an output stream hold its producer back. The consumer pauses and resumes;
// the producer either looks at paused() before it reads more of its source and, while paused,
// waits for resume_fd() to become readable (or asks again later), or is told of each change
// through a listener. Any thread; open when made.
class FlowGate {
public:
    // Called with the new state on every change, under the gate's lock: it must return quickly
    // and must not call the gate.
    using Listener = std::function<void(bool paused)>;

    FlowGate();
    ~FlowGate();
    FlowGate(const FlowGate&) = delete;
    FlowGate& operator=(const FlowGate&) = delete;

    void pause();
    void resume();
    bool paused() const { return m_paused.load(std::memory_order_acquire); }
    // Readable (POLLIN) while the gate is open; a producer polls it only while paused.
    int resume_fd() const { return m_resume_fd; }
    // Installs the listener, and calls it at once when the gate is paused now; an empty one
    // removes it. Returns once no call of the previous listener is under way, so whatever that
    // listener reaches may go after.
    void set_listener(Listener listener);

private:
    std::mutex m_mutex;
    std::atomic<bool> m_paused{false};
    int m_resume_fd = -1;
    Listener m_listener;
};

} // namespace events
