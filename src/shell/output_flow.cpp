// OutputFlow: the per-stream windows and held events.
#include "shell/output_flow.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "events/events.h"

namespace shell {

// Sorts incoming events into one ready queue or their stream's held queue, and moves held ones
// over as acknowledgements, window changes or releases make room. push decides where an event
// lands, release_held is the way from held to ready, and take empties the ready queue. Public
// methods lock m_mutex and the private helpers rely on that lock, except change_then_release,
// which takes it itself.
struct OutputFlow::Stream {
    bool claimed = false;
    std::size_t window_bytes = 0;
    std::size_t unacknowledged_bytes = 0;
    std::deque<FlowEvent> held;
    std::size_t held_bytes = 0;
    std::shared_ptr<events::FlowGate> gate;
};

OutputFlow::OutputFlow(FlowLimits limits) : m_limits(limits) {}
OutputFlow::~OutputFlow() = default;

// Creates the stream on first use, so methods that must ignore unknown streams search m_streams
// themselves. The reference outlives later insertions.
OutputFlow::Stream& OutputFlow::stream(std::string_view stream_id) {
    auto found = m_streams.find(stream_id);
    if (found == m_streams.end())
        found = m_streams.emplace(std::string(stream_id), std::make_unique<Stream>()).first;
    return *found->second;
}

std::size_t OutputFlow::window_of(const Stream& stream) const {
    // window_bytes is 0 until set_window, so the configured window is the floor.
    return std::max(stream.window_bytes, m_limits.window_bytes);
}

std::size_t OutputFlow::producer_limit_of(const Stream& stream) const {
    // With the default limits a 1 MiB window raises this from 512 KiB to 2 MiB.
    return std::max(2 * window_of(stream), m_limits.producer_limit_bytes);
}

bool OutputFlow::must_wait(const Stream& stream, const FlowEvent& event) const {
    // With a 256 KiB window and 200 KiB outstanding, 56 KiB still passes and 60 KiB waits. An
    // event bigger than the window passes when nothing is outstanding, or it could never leave.
    return stream.claimed && event.output_bytes > 0 && stream.unacknowledged_bytes > 0 &&
           stream.unacknowledged_bytes + event.output_bytes > window_of(stream);
}

bool OutputFlow::push(FlowEvent event) {
    const std::scoped_lock lock(m_mutex);
    const bool was_empty = m_ready.empty();
    if (event.stream_id.empty()) {
        m_ready.push_back(std::move(event));
        return was_empty;
    }
    Stream& target = stream(event.stream_id);
    // Anything already held makes later events queue behind it, even those without output, which
    // keeps the stream in order.
    if (target.held.empty() && !must_wait(target, event)) {
        if (target.claimed)
            target.unacknowledged_bytes += event.output_bytes;
        m_ready.push_back(std::move(event));
        return was_empty;
    }
    target.held_bytes += event.output_bytes;
    target.held.push_back(std::move(event));
    // Only output counts towards the limit, and a stream whose gate nobody has asked for is not
    // paused.
    if (target.held_bytes > producer_limit_of(target) && target.gate)
        target.gate->pause();
    return false;
}

bool OutputFlow::has_ready() const {
    std::lock_guard lock(m_mutex);
    return !m_ready.empty();
}

std::vector<FlowEvent> OutputFlow::take() {
    const std::scoped_lock lock(m_mutex);
    return std::exchange(m_ready, {});
}

void OutputFlow::release_held(Stream& stream) {
    while (!stream.held.empty() && !must_wait(stream, stream.held.front())) {
        FlowEvent event = std::move(stream.held.front());
        stream.held.pop_front();
        stream.held_bytes -= event.output_bytes;
        if (stream.claimed)
            stream.unacknowledged_bytes += event.output_bytes;
        m_ready.push_back(std::move(event));
    }
    // Resuming at half the limit, not just below it, keeps the producer from flipping between
    // paused and running on each event.
    if (stream.gate && stream.held_bytes <= producer_limit_of(stream) / 2)
        stream.gate->resume();
}

bool OutputFlow::acknowledge(std::string_view stream_id, std::size_t bytes) {
    const std::scoped_lock lock(m_mutex);
    const bool was_empty = m_ready.empty();
    auto found = m_streams.find(stream_id);
    if (found == m_streams.end())
        return false;
    Stream& target = *found->second;
    // Capped because a late acknowledgement can exceed a count that claim or release has set back
    // to 0, and the unsigned subtraction would wrap.
    target.unacknowledged_bytes -= std::min(bytes, target.unacknowledged_bytes);
    // Held output goes on once the terminal has taken half the window, so that each delivery
    // carries half a window rather than the one part just acknowledged.
    if (!target.claimed || target.unacknowledged_bytes <= window_of(target) / 2)
        release_held(target);
    return was_empty && !m_ready.empty();
}

bool OutputFlow::set_window(std::string_view stream_id, std::size_t bytes) {
    const std::scoped_lock lock(m_mutex);
    const bool was_empty = m_ready.empty();
    auto found = m_streams.find(stream_id);
    if (found == m_streams.end() || !found->second->claimed)
        return false;
    Stream& target = *found->second;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. By default 8 MiB becomes 4 MiB and 100 KiB becomes 256 KiB.
    target.window_bytes =
        std::clamp(bytes, m_limits.window_bytes, std::max(m_limits.max_window_bytes, m_limits.window_bytes));
    // A smaller window holds back only what comes next; a bigger one lets held output go now.
    if (target.unacknowledged_bytes <= window_of(target) / 2)
        release_held(target);
    return was_empty && !m_ready.empty();
}

void OutputFlow::claim(std::string_view stream_id) {
    const std::scoped_lock lock(m_mutex);
    Stream& target = stream(stream_id);
    target.claimed = true;
    target.unacknowledged_bytes = 0;
    target.window_bytes = 0;
}

bool OutputFlow::change_then_release(std::string_view stream_id, const std::function<void(Stream&)>& change) {
    const std::scoped_lock lock(m_mutex);
    const bool was_empty = m_ready.empty();
    auto found = m_streams.find(stream_id);
    if (found == m_streams.end())
        return false;
    // Runs with the mutex held, so the change must not call a public method of this object.
    change(*found->second);
    release_held(*found->second);
    return was_empty && !m_ready.empty();
}

bool OutputFlow::release(std::string_view stream_id) {
    return change_then_release(stream_id, [](Stream& target) {
        target.claimed = false;
        target.unacknowledged_bytes = 0;
        target.window_bytes = 0;
    });
}

bool OutputFlow::reset() {
    const std::scoped_lock lock(m_mutex);
    const bool was_empty = m_ready.empty();
    for (auto& [id, target] : m_streams) {
        target->claimed = false;
        target->unacknowledged_bytes = 0;
        target->window_bytes = 0;
        // An unclaimed stream never waits, so this empties its held queue and resumes its gate.
        release_held(*target);
    }
    return was_empty && !m_ready.empty();
}

bool OutputFlow::discard_held_output(std::string_view stream_id) {
    return change_then_release(stream_id, [](Stream& target) {
        std::erase_if(target.held, [](const FlowEvent& event) { return event.output_bytes > 0; });
        // What remains carries no output, so the total is exactly 0. Output already handed to the
        // page stays unacknowledged.
        target.held_bytes = 0;
    });
}

std::shared_ptr<events::FlowGate> OutputFlow::gate(std::string_view stream_id) {
    const std::scoped_lock lock(m_mutex);
    Stream& target = stream(stream_id);
    if (!target.gate)
        target.gate = std::make_shared<events::FlowGate>();
    return target.gate;
}

OutputFlow::Figures OutputFlow::figures(std::string_view stream_id) const {
    const std::scoped_lock lock(m_mutex);
    auto found = m_streams.find(stream_id);
    if (found == m_streams.end())
        return {};
    const Stream& target = *found->second;
    return {target.unacknowledged_bytes, target.held_bytes, target.gate && target.gate->paused()};
}

} // namespace shell
