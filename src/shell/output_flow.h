// OutputFlow: paces each terminal stream's output to what the page's terminal has taken.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace events {
class FlowGate;
}

namespace shell {

struct FlowLimits {
    // Output of one stream handed to the page and not yet acknowledged by its terminal: what the
    // page must still parse before it shows anything that comes after, a prompt after Ctrl+C say
    // (the terminal throws away what nobody has read yet, but not what the page was handed). Big
    // enough that a busy terminal keeps the page parsing between two paints; at 512 KiB a local
    // Ctrl+C waited 70-120 ms for the page to parse its window, at 256 KiB 40 ms, as long as a
    // native terminal takes. This is the window of the slowest output (short lines); a terminal
    // that parses its output faster asks for more.
    std::size_t window_bytes = 256 * 1024;
    // Output held here behind the window; beyond it the stream's producer is paused (and resumed
    // once half of it has gone to the page).
    std::size_t producer_limit_bytes = 512 * 1024;
    // The most a terminal may ask for as its window (see OutputFlow::set_window).
    std::size_t max_window_bytes = 4 * 1024 * 1024;
};

// One backend event on its way to the page, with its stream (empty: none) and the raw output
// bytes it carries.
struct FlowEvent {
    std::string name;
    std::string payload_json{};
    std::string stream_id{};
    std::size_t output_bytes = 0;
};

// The events for the page, in order, and per terminal stream a window of unacknowledged output.
// A stream a terminal of the page has claimed gets at most its window (window_bytes, or what its
// terminal asked for) of output beyond what that terminal has acknowledged (at least one event
// when nothing is outstanding); the rest waits here with every later event of the same stream (a
// status after its output, say) until the terminal has taken half the window, and then goes in
// parts of up to half a window; past producer_limit_bytes (or twice a bigger window) the stream's
// gate is paused so its producer stops reading. Output of a stream no terminal claims counts as
// acknowledged at once; events of other streams, and of none, never wait behind a stream. Any
// thread; the calls that can release events say whether the queue for the page was empty before
// and is not now, so that the caller schedules a delivery.
class OutputFlow {
public:
    explicit OutputFlow(FlowLimits limits = {});
    ~OutputFlow();
    OutputFlow(const OutputFlow&) = delete;
    OutputFlow& operator=(const OutputFlow&) = delete;

    bool push(FlowEvent event);
    // Everything ready for the page, in order; the queue is empty afterwards.
    std::vector<FlowEvent> take();
    // Whether take() would hand over anything.
    bool has_ready() const;

    // The stream's terminal has parsed this much more of its output.
    bool acknowledge(std::string_view stream_id, std::size_t bytes);
    // The window the stream's terminal asks for: what it parses in about the same time as the
    // default window of the slowest output (a long line parses several times faster than short
    // lines, and each window it is handed costs it a frame). Taken between window_bytes and
    // max_window_bytes; the producer is paused only past twice the window, if that is more than
    // producer_limit_bytes. A claim or release goes back to window_bytes. Unknown streams: nothing.
    bool set_window(std::string_view stream_id, std::size_t bytes);
    // A terminal of the page shows the stream from now on, or no longer.
    void claim(std::string_view stream_id);
    bool release(std::string_view stream_id);
    // The page was loaded again: no terminal claims anything, held events go out, producers resume.
    bool reset();
    // The stream's held output goes (its other held events stay, in order, and go once they may)
    // and its producer resumes: the terminal it came from threw away its unread output.
    bool discard_held_output(std::string_view stream_id);

    // The stream's gate, made on the first call; its producer asks once.
    std::shared_ptr<events::FlowGate> gate(std::string_view stream_id);

    struct Figures {
        std::size_t unacknowledged_bytes = 0;
        std::size_t held_bytes = 0;
        bool producer_paused = false;
    };
    Figures figures(std::string_view stream_id) const;

private:
    struct Stream;
    Stream& stream(std::string_view stream_id);
    // Moves what the window allows from the stream's held events to the page's queue.
    void release_held(Stream& stream);
    bool must_wait(const Stream& stream, const FlowEvent& event) const;
    std::size_t window_of(const Stream& stream) const;
    std::size_t producer_limit_of(const Stream& stream) const;
    // Under the lock: changes a known stream, then lets go what its window allows; says whether
    // the page's queue was empty before and is not now (false for an unknown stream).
    bool change_then_release(std::string_view stream_id, const std::function<void(Stream&)>& change);

    FlowLimits m_limits;
    mutable std::mutex m_mutex;
    std::vector<FlowEvent> m_ready;
    std::map<std::string, std::unique_ptr<Stream>, std::less<>> m_streams;
};

} // namespace shell
