// LocalPtyService: shells on this computer, each on its own pseudo-terminal, streamed to the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/result.h"
#include "services/local_pty/local_pty_model.h"

namespace events {
class FlowGate;
}

namespace services::local_pty {

// Where a terminal's events go. Called on the main thread (open, close) and on the terminals'
// reader threads; an implementation drops an event it cannot deliver and never blocks for long.
class LocalPtyEvents {
public:
    virtual ~LocalPtyEvents() = default;
    // The raw bytes of one read of the terminal's output: never empty, at most 8192.
    virtual void on_data(std::string_view session_id, std::string_view bytes) = 0;
    virtual void on_status(const LocalStatusEvent& event) = 0;
    virtual void on_error(const LocalErrorEvent& event) = 0;
    virtual void on_removed(const LocalRemovedEvent& event) = 0;
    // The gate through which the consumer of the terminal's output holds it back; null when it
    // never does. Asked once, when the terminal opens.
    virtual std::shared_ptr<events::FlowGate> output_gate(std::string_view session_id);
    // The terminal threw away its unread output (input interrupted the program): output read
    // before and still held back for the page goes too. By default nothing is held.
    virtual void on_output_flushed(std::string_view session_id);
};

struct TerminalSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;

    bool operator==(const TerminalSize&) const = default;
};

// The size rule of open and resize: a width of 0 becomes 80, others are clamped to 20..500; a
// height of 0 becomes 24, others are clamped to 5..200.
TerminalSize terminal_size(std::uint16_t cols, std::uint16_t rows);

// Owns every open local terminal: its shell, a process::Child on a pseudo-terminal whose reader
// thread turns the output into "local:data" events until it ends. A terminal stays listed from
// open until close, also after its shell has exited; close, shutdown_all and the destructor stop
// and join its reader thread.
//
// The public methods run on the main thread; none waits on a shell or on the page (write queues
// the input; close waits while the killed shell ends and its last output drains, at most
// close_drain_limit for the output). The reader never waits for the page either: while the page
// holds a terminal's output back (its FlowGate), the terminal is simply not read. The map lock is
// held only to look up, insert, remove or copy entries; each terminal guards its info, writer,
// child and master under separate locks. Failures are CONFLICT or NOT_FOUND errors with a sentence
// for the user, and a warning in the log.
class LocalPtyService {
public:
    LocalPtyService();
    // Kills the shells still listed (without "local:removed") and joins their reader threads.
    ~LocalPtyService();
    LocalPtyService(const LocalPtyService&) = delete;
    LocalPtyService& operator=(const LocalPtyService&) = delete;

    // Starts the request's shell (or $SHELL, or /bin/bash) in $HOME with TERM=xterm-256color and
    // COLORTERM=truecolor, emits "local:status" starting then running, and starts the reader,
    // which keeps `events` for as long as it runs.
    Result<LocalPtyInfo> open(std::shared_ptr<LocalPtyEvents> events, const OpenLocalPtyRequest& request);
    // Queues the bytes for the terminal's input and returns at once (process::Child::write_input):
    // CONFLICT "Terminal input is backed up; try again." when they do not fit beside the input
    // the terminal has not taken yet; CONFLICT "Could not deliver input to the local terminal."
    // when its input failed.
    Result<void> write(std::string_view id, std::string_view bytes);
    // Applies the size rule and resizes the pseudo-terminal.
    Result<void> resize(std::string_view id, std::uint16_t cols, std::uint16_t rows);
    // Removes the terminal, kills its shell's process group, waits for the shell and emits
    // "local:removed". The reader reports "exited" once the output ends; when something the shell
    // started keeps the terminal open past close_drain_limit, the reading stops and close reports
    // "exited" itself.
    Result<void> close(LocalPtyEvents& events, std::string_view id);
    // Every terminal's info, in the map's order.
    std::vector<LocalPtyInfo> list() const;
    // Closes every terminal, ignoring individual failures.
    void shutdown_all(LocalPtyEvents& events);

    // How long close waits for the output to end after the shell is gone: what is still in the
    // terminal drains in milliseconds; a background job that keeps the terminal open must not
    // hold the main thread.
    static constexpr std::chrono::milliseconds close_drain_limit{500};

private:
    struct LivePty;

    std::shared_ptr<LivePty> find(std::string_view id) const;

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<LivePty>> m_terminals;
};

} // namespace services::local_pty
