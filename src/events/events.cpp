// The list of event names, the emitter's free-form path and the flow gate.
#include "events/events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cstdint>

namespace events {

namespace {

// The array's size is deduced from the list, one element per entry, so adding an entry there
// extends event_names() without a change here.
constexpr std::array names{
#define EVENT(type, event_name, payload_type) std::string_view(event_name),
#include "events/event_list.inc"
#undef EVENT
};

} // namespace

std::span<const std::string_view> event_names() { return names; }

std::shared_ptr<FlowGate> Sink::gate(std::string_view) { return nullptr; }

void Sink::deliver_in_stream(std::string_view name, std::string payload_json, StreamTag) {
    deliver(name, std::move(payload_json));
}

void Emitter::emit_text(std::string_view name, std::string payload_json) const {
    if (m_sink)
        m_sink->deliver(name, std::move(payload_json));
}

std::shared_ptr<FlowGate> Emitter::gate(std::string_view stream_id) const {
    return m_sink ? m_sink->gate(stream_id) : nullptr;
}

void Sink::discard_held_output(std::string_view) {}

void Emitter::discard_held_output(std::string_view stream_id) const {
    if (m_sink)
        m_sink->discard_held_output(stream_id);
}

// The counter starts at 1, so the descriptor is readable from the start, matching an open gate.
FlowGate::FlowGate() : m_resume_fd(::eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FlowGate::~FlowGate() {
    if (m_resume_fd >= 0)
        ::close(m_resume_fd);
}

void FlowGate::pause() {
    std::lock_guard lock(m_mutex);
    // A repeated pause stops here, so the listener hears of changes only.
    if (m_paused.exchange(true, std::memory_order_acq_rel))
        return;
    std::uint64_t count = 0;
    // Reading takes the counter from 1 to 0, so resume_fd() stops being readable until resume()
    // adds 1 back.
    [[maybe_unused]] auto got = ::read(m_resume_fd, &count, sizeof count);
    if (m_listener)
        m_listener(true);
}

void FlowGate::resume() {
    std::lock_guard lock(m_mutex);
    if (!m_paused.exchange(false, std::memory_order_acq_rel))
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_resume_fd, &one, sizeof one);
    if (m_listener)
        m_listener(false);
}

void FlowGate::set_listener(Listener listener) {
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
    // A listener installed while the gate is paused missed that change, so it is told now, still
    // under the lock, before resume() can report the opposite.
    if (m_listener && m_paused.load(std::memory_order_acquire))
        m_listener(true);
}

} // namespace events
