// Local terminals: shells on pseudo-terminals through the child-process layer, their output as
// events, write, resize and close.
#include "services/local_pty/local_pty_service.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "events/events.h"
#include "json/json.h"
#include "log/log.h"
#include "process/child.h"
#include "process/process.h"
#include "storage/models/common.h"

namespace services::local_pty {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::local_pty";

constexpr std::uint16_t default_cols = 80;
constexpr std::uint16_t default_rows = 24;
constexpr std::uint16_t min_cols = 20;
constexpr std::uint16_t max_cols = 500;
constexpr std::uint16_t min_rows = 5;
constexpr std::uint16_t max_rows = 200;
constexpr std::string_view default_shell = "/bin/bash";

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

std::uint16_t clamp_or_default(std::uint16_t value, std::uint16_t fallback, std::uint16_t low, std::uint16_t high) {
    return value == 0 ? fallback : std::clamp(value, low, high);
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !json::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

std::string choose_shell(const OpenLocalPtyRequest& request) {
    if (request.shell)
        return *request.shell;
    return text_variable("SHELL").value_or(std::string(default_shell));
}

// The terminal's info, shared by the service's entry and the callbacks on its reader thread.
struct SharedInfo {
    std::mutex mutex;
    LocalPtyInfo info;
};

// Marks the terminal exited and says so.
void report_exited(SharedInfo& shared, LocalPtyEvents& events) {
    {
        std::lock_guard lock(shared.mutex);
        shared.info.status = LocalPtyStatus::Exited;
    }
    events.on_status({shared.info.id, LocalPtyStatus::Exited});
}

bool has_exited(SharedInfo& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.info.status == LocalPtyStatus::Exited;
}

} // namespace

std::shared_ptr<events::FlowGate> LocalPtyEvents::output_gate(std::string_view) {
    return nullptr;
}

void LocalPtyEvents::on_output_flushed(std::string_view) {}

TerminalSize terminal_size(std::uint16_t cols, std::uint16_t rows) {
    return {clamp_or_default(cols, default_cols, min_cols, max_cols),
            clamp_or_default(rows, default_rows, min_rows, max_rows)};
}

// One open terminal. Its reader thread shares only the info; each part has its own lock.
struct LocalPtyService::LivePty {
    std::shared_ptr<SharedInfo> shared;
    std::shared_ptr<LocalPtyEvents> events;
    // The page's hold on the output, which pauses and resumes the child's reading; its listener is
    // removed before the child goes.
    std::shared_ptr<events::FlowGate> gate;

    // Write and resize go through the child under these; close empties `child` under all three.
    std::mutex writer_mutex;
    std::mutex master_mutex;
    std::mutex child_mutex;
    std::unique_ptr<process::Child> child;
};

LocalPtyService::LocalPtyService() = default;

LocalPtyService::~LocalPtyService() {
    std::unordered_map<std::string, std::shared_ptr<LivePty>> terminals;
    {
        std::lock_guard lock(m_mutex);
        terminals.swap(m_terminals);
    }
    // Each child kills its shell's group, stops its reader, joins it and reaps the shell.
    for (auto& [id, terminal] : terminals) {
        if (terminal->gate)
            terminal->gate->set_listener({});
        std::scoped_lock locks(terminal->writer_mutex, terminal->master_mutex, terminal->child_mutex);
        terminal->child.reset();
    }
}

Result<LocalPtyInfo> LocalPtyService::open(std::shared_ptr<LocalPtyEvents> events, const OpenLocalPtyRequest& request) {
    const TerminalSize size = terminal_size(request.cols, request.rows);
    const std::string shell = choose_shell(request);
    const std::string id = storage::models::new_uuid();

    auto terminal = process::PseudoTerminal::open({size.cols, size.rows});
    if (!terminal) {
        logging::warn(log_target, "openpty failed", {{"error", terminal.error().message}});
        return std::unexpected(AppError::conflict("Could not open a local terminal."));
    }

    auto shared = std::make_shared<SharedInfo>();
    shared->info = LocalPtyInfo{id, "Local", shell, LocalPtyStatus::Running, size.cols, size.rows};
    process::Options options{
        .argv = {shell},
        .environment = process::inherited_environment({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}),
        .terminal = std::move(*terminal),
        // Reading starts once "starting" and "running" are out, so no output comes before them.
        .reading = process::Reading::Paused,
        .reader_name = "local-pty-" + id,
    };
    if (auto home = text_variable("HOME"))
        options.working_directory = *home;
    options.output.on_chunk = [id, events](std::string_view bytes) { events->on_data(id, bytes); };
    options.output.on_end = [id, events, shared](int read_error) {
        if (read_error != 0) {
            logging::warn(log_target, "local pty read error", {{"session", id}, {"error", errno_text(read_error)}});
            events->on_error({id, "The local terminal closed unexpectedly."});
        }
        report_exited(*shared, *events);
    };

    auto child = process::Child::spawn(std::move(options));
    if (!child) {
        logging::warn(log_target, "spawn shell failed", {{"error", child.error().message}, {"shell", shell}});
        return std::unexpected(AppError::conflict("Could not start the local shell (" + shell + ")."));
    }

    auto live = std::make_shared<LivePty>();
    live->shared = shared;
    live->events = events;
    live->gate = events->output_gate(id);
    live->child = std::make_unique<process::Child>(std::move(*child));
    const LocalPtyInfo info = shared->info;
    {
        std::lock_guard lock(m_mutex);
        m_terminals.insert_or_assign(id, live);
    }

    events->on_status({id, LocalPtyStatus::Starting});
    events->on_status({id, LocalPtyStatus::Running});
    live->child->resume_output();
    // While the page holds the output back the terminal is not read, so the programs writing to
    // it wait, as behind any terminal; the reader itself never waits for the page.
    if (live->gate) {
        live->gate->set_listener([child = live->child.get()](bool paused) {
            if (paused)
                child->pause_output();
            else
                child->resume_output();
        });
    }
    return info;
}

std::shared_ptr<LocalPtyService::LivePty> LocalPtyService::find(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_terminals.find(std::string(id));
    return found == m_terminals.end() ? nullptr : found->second;
}

Result<void> LocalPtyService::write(std::string_view id, std::string_view bytes) {
    auto terminal = find(id);
    if (!terminal)
        return std::unexpected(AppError::not_found("Local terminal"));
    std::lock_guard lock(terminal->writer_mutex);
    if (!terminal->child)
        return std::unexpected(AppError::not_found("Local terminal"));
    // An interrupt makes the terminal throw away the output nobody has read; what was read before
    // it and is still held back for the page goes as well, so the prompt follows at once, as in
    // any terminal. Asked before the write: the program may change the terminal's modes after.
    const bool flushes = terminal->child->input_flushes_output(bytes);
    if (auto written = terminal->child->write_input(bytes); !written) {
        // The terminal takes its input later: the page may send it again.
        if (written.error() == process::input_backed_up_error())
            return std::unexpected(written.error());
        logging::warn(log_target, "local pty write failed", {{"session", id}, {"error", written.error().message}});
        return std::unexpected(AppError::conflict("Could not deliver input to the local terminal."));
    }
    if (flushes)
        terminal->events->on_output_flushed(id);
    return {};
}

Result<void> LocalPtyService::resize(std::string_view id, std::uint16_t cols, std::uint16_t rows) {
    const TerminalSize size = terminal_size(cols, rows);
    auto terminal = find(id);
    if (!terminal)
        return std::unexpected(AppError::not_found("Local terminal"));
    {
        std::lock_guard lock(terminal->master_mutex);
        if (!terminal->child)
            return std::unexpected(AppError::not_found("Local terminal"));
        if (auto resized = terminal->child->resize({size.cols, size.rows}); !resized) {
            logging::warn(log_target, "local pty resize failed", {{"session", id}, {"error", resized.error().message}});
            return std::unexpected(AppError::conflict("Could not resize the local terminal."));
        }
    }
    std::lock_guard lock(terminal->shared->mutex);
    terminal->shared->info.cols = size.cols;
    terminal->shared->info.rows = size.rows;
    return {};
}

Result<void> LocalPtyService::close(LocalPtyEvents& events, std::string_view id) {
    std::shared_ptr<LivePty> terminal;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_terminals.find(std::string(id));
        if (found == m_terminals.end())
            return std::unexpected(AppError::not_found("Local terminal"));
        terminal = std::move(found->second);
        m_terminals.erase(found);
    }
    // The page no longer holds the output: what is left in the terminal drains.
    if (terminal->gate)
        terminal->gate->set_listener({});
    terminal->child->resume_output();
    {
        std::lock_guard lock(terminal->child_mutex);
        if (auto killed = terminal->child->kill(); !killed)
            logging::warn(log_target, "local pty kill failed", {{"error", killed.error().message}});
        [[maybe_unused]] auto ended = terminal->child->wait_exit();
    }
    events.on_removed({std::string(id)});

    // The reader reports the end of the output by itself; what the shell left running may keep the
    // terminal open, so the reading is cut off after a short wait.
    terminal->child->wait_output_end(close_drain_limit);
    std::unique_ptr<process::Child> child;
    {
        std::scoped_lock locks(terminal->writer_mutex, terminal->master_mutex, terminal->child_mutex);
        child = std::move(terminal->child);
    }
    child.reset(); // joins the reader and reaps the shell
    if (!has_exited(*terminal->shared))
        report_exited(*terminal->shared, events);
    return {};
}

std::vector<LocalPtyInfo> LocalPtyService::list() const {
    std::lock_guard lock(m_mutex);
    std::vector<LocalPtyInfo> infos;
    infos.reserve(m_terminals.size());
    for (const auto& [id, terminal] : m_terminals) {
        std::lock_guard info_lock(terminal->shared->mutex);
        infos.push_back(terminal->shared->info);
    }
    return infos;
}

void LocalPtyService::shutdown_all(LocalPtyEvents& events) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, terminal] : m_terminals)
            ids.push_back(id);
    }
    for (const auto& id : ids)
        [[maybe_unused]] auto closed = close(events, id);
}

} // namespace services::local_pty
