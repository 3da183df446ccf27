// Child: spawning with pipes or a pseudo-terminal, the reader thread, the exit watch and signals.
#include "process/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "error/os_error.h"
#include "log/log.h"
#include "process/launch.h"
#include "process/process.h"
#include "runtime/entry_guard.h"
#include "runtime/runtime.h"
#include "runtime/wakeup.h"

namespace process {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::process";

// One read from a pipe: a whole pipe buffer, so a chatty child is drained in few calls.
constexpr std::size_t pipe_read_bytes = 64 * 1024;
// One piece of terminal output at most: a screenful, small enough to keep a terminal view
// responsive. A terminal hands over at most 4 KiB per read, so what it holds is read on until the
// piece is full: each piece costs its owner the same whatever its size (an event for the page).
constexpr std::size_t terminal_read_bytes = 8192;

using runtime::UniqueFd;
using Clock = std::chrono::steady_clock;

AppError os_conflict(int error_number) {
    return AppError::conflict(error::os_error_text(error_number));
}

std::expected<std::array<UniqueFd, 2>, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0)
        return std::unexpected(errno);
    std::array<UniqueFd, 2> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
    for (auto& end : ends) {
        auto moved = detail::above_standard_streams(std::move(end));
        if (!moved)
            return std::unexpected(moved.error());
        end = std::move(*moved);
    }
    return ends;
}

// A memory file holding the text, positioned at its start: the child reads it to its end and no
// one has to feed a pipe.
std::expected<UniqueFd, int> input_file(std::string_view text) {
    UniqueFd file(::memfd_create("process-input", MFD_CLOEXEC));
    if (!file)
        return std::unexpected(errno);
    while (!text.empty()) {
        const ssize_t written = ::write(file.get(), text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(errno);
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::lseek(file.get(), 0, SEEK_SET) < 0)
        return std::unexpected(errno);
    return detail::above_standard_streams(std::move(file));
}

std::expected<UniqueFd, int> null_device() {
    UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null)
        return std::unexpected(errno);
    return detail::above_standard_streams(std::move(null));
}

// The PATH the child will see, when its own environment sets one; else this process's.
std::optional<std::string> search_path(const std::optional<std::vector<std::string>>& environment) {
    if (environment) {
        for (const auto& entry : *environment)
            if (entry.starts_with("PATH="))
                return entry.substr(5);
    }
    if (const char* path = std::getenv("PATH"))
        return std::string(path);
    return std::nullopt;
}

// The C library's declaration in <sys/pidfd.h> lacks C linkage in this version: call the kernel.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

AppError input_backed_up_error() {
    return AppError::conflict("Terminal input is backed up; try again.");
}

Result<PseudoTerminal> PseudoTerminal::open(TerminalSize size) {
    winsize window{};
    window.ws_col = size.cols;
    window.ws_row = size.rows;
    int controller_fd = -1;
    int terminal_fd = -1;
    if (::openpty(&controller_fd, &terminal_fd, nullptr, nullptr, &window) < 0)
        return std::unexpected(AppError::setup("Could not open a pseudo-terminal: " + error::os_error_text(errno)));
    auto controller = detail::above_standard_streams(UniqueFd(controller_fd));
    auto terminal = detail::above_standard_streams(UniqueFd(terminal_fd));
    if (!controller || !terminal) {
        const int error = controller ? terminal.error() : controller.error();
        return std::unexpected(AppError::setup("Could not open a pseudo-terminal: " + error::os_error_text(error)));
    }
    return PseudoTerminal(std::move(*controller), std::move(*terminal));
}

// One output stream as the reader thread sees it.
struct OutputReader {
    UniqueFd fd;
    OutputOptions options;
    // A pseudo-terminal: Linux reports the end of its output as EIO once its last user closed it.
    bool terminal = false;
    std::size_t delivered_bytes = 0;
    std::string partial_line;
    std::atomic<bool> truncated{false};
};

// Input on its way to the child: what the descriptor did not take at once, in order.
struct InputQueue {
    std::deque<std::string> pieces;
    // Bytes of the first piece already written.
    std::size_t written_of_first = 0;
    // Bytes still to write, over all pieces.
    std::size_t bytes = 0;

    bool empty() const { return bytes == 0; }
    void clear() {
        pieces.clear();
        written_of_first = 0;
        bytes = 0;
    }
};

// How queue_input treats bytes that do not fit beside what is queued.
enum class Fit {
    // Refused.
    Refuse,
    // Refused while anything is queued, taken whole into an empty queue however many they are.
    WholeWhenEmpty,
};

struct Child::Impl {
    Impl(pid_t child_pid, UniqueFd child_pidfd, std::string name)
        : pid(child_pid), pidfd(std::move(child_pidfd)), program(std::move(name)),
          callback_place("output callback of " + program) {}
    ~Impl();

    void read_loop();
    void on_exit_ready();
    void read_from(OutputReader& stream, std::vector<char>& buffer);
    void deliver(OutputReader& stream, std::string_view bytes);
    void end_stream(OutputReader& stream, int read_error);
    bool group_needs_kill_locked() const { return !exit || kill_at.has_value(); }
    // Runs one callback of Options; an exception stops here, logged.
    template <class F>
    void run_callback(F&& callback) {
        runtime::guard(callback_place, std::forward<F>(callback));
    }

    // Writes what the descriptor takes at once and queues the rest (write_input's rules);
    // input_backed_up_error() when it does not fit.
    Result<void> queue_input_locked(std::string_view bytes, Fit fit);
    // Writes from the front of the queue until the descriptor takes no more; the errno of a
    // failed write, after which the queue is dropped.
    std::optional<int> write_queued_locked();
    bool input_wanted_locked() const { return input && !input_queue.empty(); }
    // On the reader thread: writes out queued input the descriptor now takes.
    void on_input_ready();
    // On the reader thread: the program ended, its pending input goes.
    void drop_input();
    std::vector<runtime::ReplySender<bool>> take_room_waiters_locked() { return std::exchange(room_waiters, {}); }

    const pid_t pid;
    const UniqueFd pidfd;
    const std::string program;
    const std::string callback_place;

    std::mutex input_mutex;
    // The pipe to the child's standard input, or a copy of the terminal's controlling side; both
    // non-blocking (the terminal's output side shares the flag, and the reader reads it only
    // after poll said it is readable).
    UniqueFd input;
    bool is_terminal = false;
    InputQueue input_queue;
    // close_input came while input was queued: the input closes once the queue is empty.
    bool input_closing = false;
    // The errno of a failed write: every later write gets it.
    std::optional<int> input_failure;
    // The program has ended: nothing more is queued.
    bool input_ended = false;
    // Tasks of write_input_async waiting for room, answered on every change of the queue.
    std::vector<runtime::ReplySender<bool>> room_waiters;

    // Output then error; a stream without a descriptor has ended (or never existed).
    std::array<OutputReader, 2> streams;
    std::size_t read_bytes = pipe_read_bytes;
    runtime::Wakeup wakeup;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<ExitStatus> exit;
    bool output_ended = false;
    bool paused = false;
    bool stopping = false;
    // stop()'s SIGKILL, due at this time.
    std::optional<Clock::time_point> kill_at;
    std::vector<runtime::ReplySender<ExitStatus>> exit_waiters;
    std::vector<runtime::ReplySender<bool>> output_end_waiters;

    // Last: started once everything above is in place, joined before any of it goes.
    std::thread reader;
};

Child::Impl::~Impl() {
    {
        std::lock_guard lock(mutex);
        if (group_needs_kill_locked())
            ::kill(-pid, SIGKILL);
        stopping = true;
    }
    wakeup.wake();
    if (reader.joinable())
        reader.join();
    // Waits for the leader's end (at once after the SIGKILL above) and reaps it.
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED) < 0 &&
           errno == EINTR) {
    }
}

void Child::Impl::read_loop() {
    std::vector<char> buffer(read_bytes);
    while (true) {
        std::array<pollfd, 5> waits{};
        std::size_t count = 0;
        std::array<OutputReader*, 2> polled{};
        std::optional<std::size_t> exit_slot;
        std::optional<std::size_t> input_slot;
        int timeout_ms = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            const bool streams_open =
                std::any_of(streams.begin(), streams.end(), [](const OutputReader& s) { return bool(s.fd); });
            if (kill_at && Clock::now() >= *kill_at) {
                ::kill(-pid, SIGKILL);
                kill_at.reset();
            }
            if (exit && !streams_open && !kill_at)
                return;
            if (!paused) {
                for (auto& stream : streams) {
                    if (!stream.fd)
                        continue;
                    polled[count] = &stream;
                    waits[count++] = {stream.fd.get(), POLLIN, 0};
                }
            }
            if (!exit) {
                exit_slot = count;
                waits[count++] = {pidfd.get(), POLLIN, 0};
            }
            if (kill_at) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*kill_at - Clock::now());
                timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
        }
        {
            std::lock_guard lock(input_mutex);
            if (input_wanted_locked()) {
                input_slot = count;
                waits[count++] = {input.get(), POLLOUT, 0};
            }
        }
        const std::size_t wakeup_slot = count;
        waits[count++] = {wakeup.fd(), POLLIN, 0};

        if (::poll(waits.data(), count, timeout_ms) < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOMEM)
                continue;
            const int error = errno;
            logging::warn(log_target, "child output wait failed",
                          {{"program", program}, {"error", error::os_error_text(error)}});
            for (auto& stream : streams)
                if (stream.fd)
                    end_stream(stream, error);
            continue;
        }
        if (waits[wakeup_slot].revents != 0)
            wakeup.clear();
        if (exit_slot && waits[*exit_slot].revents != 0)
            on_exit_ready();
        if (input_slot && waits[*input_slot].revents != 0)
            on_input_ready();
        for (std::size_t slot = 0; slot < 2; ++slot)
            if (polled[slot] != nullptr && waits[slot].revents != 0)
                read_from(*polled[slot], buffer);
    }
}

void Child::Impl::on_exit_ready() {
    siginfo_t info{};
    int result = 0;
    do {
        result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    ExitStatus status;
    if (result == 0 && info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else if (result == 0)
        status.signal = info.si_status;
    std::vector<runtime::ReplySender<ExitStatus>> waiters;
    {
        std::lock_guard lock(mutex);
        exit = status;
        waiters.swap(exit_waiters);
    }
    changed.notify_all();
    for (auto& waiter : waiters)
        waiter.send(status);
    drop_input();
}

Result<void> Child::Impl::queue_input_locked(std::string_view bytes, Fit fit) {
    if (!input || input_closing)
        return std::unexpected(os_conflict(EBADF));
    if (bytes.empty())
        return {};
    if (input_failure)
        return std::unexpected(os_conflict(*input_failure));
    const bool fits = input_queue.bytes + bytes.size() <= Child::input_queue_bytes ||
                      (fit == Fit::WholeWhenEmpty && input_queue.empty());
    if (!fits && !input_ended)
        return std::unexpected(input_backed_up_error());
    if (input_queue.empty()) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(input.get(), bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno == EAGAIN)
                break;
            if (written < 0) {
                input_failure = errno;
                return std::unexpected(os_conflict(*input_failure));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Once the program has ended nobody may read what is left: it goes.
    if (bytes.empty() || input_ended)
        return {};
    const bool was_empty = input_queue.empty();
    input_queue.pieces.emplace_back(bytes);
    input_queue.bytes += bytes.size();
    if (was_empty)
        wakeup.wake();
    return {};
}

std::optional<int> Child::Impl::write_queued_locked() {
    while (!input_queue.empty()) {
        const std::string& first = input_queue.pieces.front();
        const std::size_t offset = input_queue.written_of_first;
        const ssize_t written = ::write(input.get(), first.data() + offset, first.size() - offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            return std::nullopt;
        if (written < 0) {
            const int error = errno;
            input_queue.clear();
            return error;
        }
        input_queue.bytes -= static_cast<std::size_t>(written);
        input_queue.written_of_first += static_cast<std::size_t>(written);
        if (input_queue.written_of_first == first.size()) {
            input_queue.pieces.pop_front();
            input_queue.written_of_first = 0;
        }
    }
    return std::nullopt;
}

void Child::Impl::on_input_ready() {
    std::vector<runtime::ReplySender<bool>> waiters;
    {
        std::lock_guard lock(input_mutex);
        if (!input_wanted_locked())
            return;
        const std::size_t before = input_queue.bytes;
        if (auto failed = write_queued_locked()) {
            input_failure = *failed;
            logging::warn(log_target, "child input write failed",
                          {{"program", program}, {"error", error::os_error_text(*failed)}});
        }
        if (input_queue.empty() && input_closing)
            input.reset();
        if (input_queue.bytes != before)
            waiters = take_room_waiters_locked();
    }
    for (auto& waiter : waiters)
        waiter.send(true);
}

void Child::Impl::drop_input() {
    std::vector<runtime::ReplySender<bool>> waiters;
    {
        std::lock_guard lock(input_mutex);
        input_ended = true;
        input_queue.clear();
        if (input_closing)
            input.reset();
        waiters = take_room_waiters_locked();
    }
    for (auto& waiter : waiters)
        waiter.send(true);
}

void Child::Impl::read_from(OutputReader& stream, std::vector<char>& buffer) {
    // A terminal's controller does not wait (it shares the input end's description): it is read
    // until it is empty or the buffer full. A pipe is read once, as poll found it readable.
    std::size_t filled = 0;
    ssize_t got = 0;
    do {
        got = ::read(stream.fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
    } while (stream.terminal && got > 0 && filled < buffer.size());
    const int error = got < 0 ? errno : 0;
    if (filled > 0)
        deliver(stream, std::string_view(buffer.data(), filled));
    // After a delivery the end, if any, is seen again on the next read.
    if (filled > 0 || got > 0 || (got < 0 && (error == EINTR || error == EAGAIN)))
        return;
    const bool ended_cleanly = got == 0 || (stream.terminal && error == EIO);
    end_stream(stream, ended_cleanly ? 0 : error);
}

void Child::Impl::deliver(OutputReader& stream, std::string_view bytes) {
    if (stream.options.cap_bytes) {
        const std::size_t room =
            *stream.options.cap_bytes - std::min(*stream.options.cap_bytes, stream.delivered_bytes);
        if (bytes.size() > room) {
            bytes = bytes.substr(0, room);
            stream.truncated = true;
        }
    }
    stream.delivered_bytes += bytes.size();
    if (bytes.empty())
        return;
    if (stream.options.on_chunk)
        run_callback([&] { stream.options.on_chunk(bytes); });
    if (!stream.options.on_line)
        return;
    for (auto newline = bytes.find('\n'); newline != std::string_view::npos; newline = bytes.find('\n')) {
        if (stream.partial_line.empty()) {
            run_callback([&] { stream.options.on_line(bytes.substr(0, newline)); });
        } else {
            stream.partial_line.append(bytes.substr(0, newline));
            run_callback([&] { stream.options.on_line(stream.partial_line); });
            stream.partial_line.clear();
        }
        bytes.remove_prefix(newline + 1);
    }
    stream.partial_line.append(bytes);
}

void Child::Impl::end_stream(OutputReader& stream, int read_error) {
    stream.fd.reset();
    if (stream.options.on_line && !stream.partial_line.empty()) {
        run_callback([&] { stream.options.on_line(stream.partial_line); });
        stream.partial_line.clear();
    }
    if (stream.options.on_end)
        run_callback([&] { stream.options.on_end(read_error); });
    if (std::any_of(streams.begin(), streams.end(), [](const OutputReader& s) { return bool(s.fd); }))
        return;
    std::vector<runtime::ReplySender<bool>> waiters;
    {
        std::lock_guard lock(mutex);
        output_ended = true;
        waiters.swap(output_end_waiters);
    }
    changed.notify_all();
    for (auto& waiter : waiters)
        waiter.send(true);
}

Child::Child(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

std::string Child::start_failure_reason(const AppError& error, std::string_view program) {
    const std::string prefix = "Could not start " + std::string(program) + ": ";
    if (error.message.starts_with(prefix))
        return error.message.substr(prefix.size());
    return error.message;
}

Result<Child> Child::spawn(Options options) {
    ignore_sigpipe();
    if (options.argv.empty())
        return std::unexpected(AppError::validation("No program to start was given."));
    const std::string name = options.argv.front();
    auto failure = [&name](int error_number) {
        return std::unexpected(AppError::setup("Could not start " + name + ": " + error::os_error_text(error_number)));
    };

    // Before the search: a PATH or a name cut short at a NUL byte would find another program.
    const std::string directory = options.working_directory ? options.working_directory->string() : "";
    if (const int refused = detail::cut_short_error(options.argv, options.environment, directory))
        return failure(refused);
    auto program = detail::find_program(name, search_path(options.environment));
    if (!program)
        return failure(program.error());

    // The parent's ends: what the reader reads, and what the owner writes.
    std::array<UniqueFd, 2> output_ends;
    UniqueFd input_end;
    // The child's ends, closed here once the child has them.
    std::array<UniqueFd, 3> child_ends;
    detail::Launch launch{.program = std::move(*program),
                          .argv = options.argv,
                          .environment = std::move(options.environment),
                          .directory = directory};
    if (options.terminal) {
        launch.terminal = true;
        const int controller_copy = ::fcntl(options.terminal->m_controller.get(), F_DUPFD_CLOEXEC, 3);
        if (controller_copy < 0)
            return failure(errno);
        input_end = UniqueFd(controller_copy);
        output_ends[0] = std::move(options.terminal->m_controller);
        child_ends[0] = std::move(options.terminal->m_terminal);
        launch.streams = {child_ends[0].get(), child_ends[0].get(), child_ends[0].get()};
    } else {
        switch (options.input) {
        case Input::Null: {
            auto null = null_device();
            if (!null)
                return failure(null.error());
            child_ends[0] = std::move(*null);
            break;
        }
        case Input::Pipe: {
            auto pipe = make_pipe();
            if (!pipe)
                return failure(pipe.error());
            child_ends[0] = std::move((*pipe)[0]);
            input_end = std::move((*pipe)[1]);
            break;
        }
        case Input::Text: {
            auto file = input_file(options.input_text);
            if (!file)
                return failure(file.error());
            child_ends[0] = std::move(*file);
            break;
        }
        }
        for (std::size_t stream = 0; stream < 2; ++stream) {
            auto pipe = make_pipe();
            if (!pipe)
                return failure(pipe.error());
            output_ends[stream] = std::move((*pipe)[0]);
            child_ends[stream + 1] = std::move((*pipe)[1]);
        }
        launch.streams = {child_ends[0].get(), child_ends[1].get(), child_ends[2].get()};
    }

    // The owner's writes never wait: what the child does not take at once is queued.
    if (input_end && ::fcntl(input_end.get(), F_SETFL, ::fcntl(input_end.get(), F_GETFL) | O_NONBLOCK) < 0)
        return failure(errno);

    auto launched = detail::launch(launch);
    if (!launched)
        return failure(launched.error());
    const pid_t pid = *launched;
    // From here the reader sees the end of output once the child (and whatever it started) closed
    // its ends.
    for (auto& end : child_ends)
        end.reset();

    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd) {
        const int error = errno;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return failure(error);
    }

    auto impl = std::make_unique<Impl>(pid, std::move(pidfd), name);
    impl->input = std::move(input_end);
    impl->is_terminal = launch.terminal;
    impl->read_bytes = launch.terminal ? terminal_read_bytes : pipe_read_bytes;
    impl->paused = options.reading == Reading::Paused;
    impl->streams[0].fd = std::move(output_ends[0]);
    impl->streams[0].options = std::move(options.output);
    impl->streams[0].terminal = launch.terminal;
    impl->streams[1].fd = std::move(output_ends[1]);
    if (!launch.terminal)
        impl->streams[1].options = std::move(options.error);
    try {
        impl->reader = std::thread([state = impl.get()] {
            runtime::guard("reader thread of " + state->program, [state] { state->read_loop(); });
        });
    } catch (const std::system_error& failed) {
        // The destructor kills the group and reaps the leader; there is no reader to join.
        const int error = failed.code().value();
        impl.reset();
        return failure(error);
    }
    const std::string thread_name = options.reader_name.substr(0, 15);
    ::pthread_setname_np(impl->reader.native_handle(), thread_name.c_str());
    return Child(std::move(impl));
}

pid_t Child::pid() const {
    return m_impl->pid;
}

Result<void> Child::write_input(std::string_view bytes) {
    std::lock_guard lock(m_impl->input_mutex);
    return m_impl->queue_input_locked(bytes, Fit::Refuse);
}

runtime::Task<Result<void>> Child::write_input_async(std::string bytes) {
    // The child may move while this task waits: keep to its state.
    Impl* impl = m_impl.get();
    for (;;) {
        std::optional<runtime::ReplyReceiver<bool>> receiver;
        {
            std::lock_guard lock(impl->input_mutex);
            auto queued = impl->queue_input_locked(bytes, Fit::WholeWhenEmpty);
            if (queued || queued.error() != input_backed_up_error())
                co_return queued;
            auto [sender, waiting] = runtime::make_reply<bool>();
            impl->room_waiters.push_back(std::move(sender));
            receiver.emplace(std::move(waiting));
        }
        auto woke = co_await runtime::receive(std::move(*receiver));
        if (!woke)
            co_return std::unexpected(os_conflict(ECANCELED));
    }
}

void Child::close_input() {
    std::lock_guard lock(m_impl->input_mutex);
    if (m_impl->input_queue.empty())
        m_impl->input.reset();
    else
        m_impl->input_closing = true;
}

Result<void> Child::resize(TerminalSize size) {
    std::lock_guard lock(m_impl->input_mutex);
    if (!m_impl->is_terminal || !m_impl->input)
        return std::unexpected(os_conflict(ENOTTY));
    winsize window{};
    window.ws_col = size.cols;
    window.ws_row = size.rows;
    if (::ioctl(m_impl->input.get(), TIOCSWINSZ, &window) < 0)
        return std::unexpected(os_conflict(errno));
    return {};
}

bool Child::input_flushes_output(std::string_view bytes) const {
    termios modes{};
    {
        std::lock_guard lock(m_impl->input_mutex);
        // The controller's copy reads the terminal's modes.
        if (!m_impl->is_terminal || !m_impl->input || ::tcgetattr(m_impl->input.get(), &modes) != 0)
            return false;
    }
    if ((modes.c_lflag & ISIG) == 0 || (modes.c_lflag & NOFLSH) != 0)
        return false;
    for (const int slot : {VINTR, VQUIT, VSUSP}) {
        const auto character = static_cast<char>(modes.c_cc[slot]);
        if (modes.c_cc[slot] != _POSIX_VDISABLE && bytes.find(character) != std::string_view::npos)
            return true;
    }
    return false;
}

void Child::pause_output() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->paused = true;
    }
    m_impl->wakeup.wake();
}

void Child::resume_output() {
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->paused = false;
    }
    m_impl->wakeup.wake();
}

Result<void> Child::stop() {
    // ESRCH: every process of the group has ended already.
    if (::kill(-m_impl->pid, SIGTERM) < 0 && errno != ESRCH)
        return std::unexpected(os_conflict(errno));
    {
        std::lock_guard lock(m_impl->mutex);
        if (!m_impl->kill_at)
            m_impl->kill_at = Clock::now() + stop_grace;
    }
    m_impl->wakeup.wake();
    return {};
}

Result<void> Child::kill() {
    if (::kill(-m_impl->pid, SIGKILL) < 0 && errno != ESRCH)
        return std::unexpected(os_conflict(errno));
    return {};
}

std::optional<ExitStatus> Child::wait_exit(std::optional<Clock::duration> limit) {
    std::unique_lock lock(m_impl->mutex);
    auto seen = [&] { return m_impl->exit.has_value(); };
    if (!limit)
        m_impl->changed.wait(lock, seen);
    else if (!m_impl->changed.wait_for(lock, *limit, seen))
        return std::nullopt;
    return m_impl->exit;
}

bool Child::wait_output_end(std::optional<Clock::duration> limit) {
    std::unique_lock lock(m_impl->mutex);
    auto ended = [&] { return m_impl->output_ended; };
    if (!limit) {
        m_impl->changed.wait(lock, ended);
        return true;
    }
    return m_impl->changed.wait_for(lock, *limit, ended);
}

runtime::Task<std::optional<ExitStatus>> Child::exit_async() {
    // The child may move while this task waits: keep to its state.
    Impl* impl = m_impl.get();
    std::optional<runtime::ReplyReceiver<ExitStatus>> receiver;
    {
        std::lock_guard lock(impl->mutex);
        if (impl->exit)
            co_return impl->exit;
        auto [sender, waiting] = runtime::make_reply<ExitStatus>();
        impl->exit_waiters.push_back(std::move(sender));
        receiver.emplace(std::move(waiting));
    }
    co_return co_await runtime::receive(std::move(*receiver));
}

runtime::Task<bool> Child::output_end_async() {
    Impl* impl = m_impl.get();
    std::optional<runtime::ReplyReceiver<bool>> receiver;
    {
        std::lock_guard lock(impl->mutex);
        if (impl->output_ended)
            co_return true;
        auto [sender, waiting] = runtime::make_reply<bool>();
        impl->output_end_waiters.push_back(std::move(sender));
        receiver.emplace(std::move(waiting));
    }
    auto ended = co_await runtime::receive(std::move(*receiver));
    co_return ended.value_or(false);
}

bool Child::truncated(Stream stream) const {
    return m_impl->streams[stream == Stream::Output ? 0 : 1].truncated;
}

} // namespace process
