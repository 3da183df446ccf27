#include "services/mcp/stdio_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "error/os_error.h"
#include "json/utf8.h"
#include "process/child.h"
#include "runtime/runtime.h"
#include "storage/models/common.h"

extern char** environ;

namespace services::mcp::stdio_client {

namespace {

using Clock = std::chrono::steady_clock;

// Copies the server's standard error to this process's own, as if the server had inherited it.
void pass_to_stderr(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// This process's environment with `env` laid over it: an entry replaces the inherited variable of
// the same name, the rest are added.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        const std::string name(text.substr(0, equals));
        if (equals != std::string_view::npos && env.contains(name))
            continue;
        entries.emplace_back(text);
    }
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    return entries;
}

} // namespace

// The lines of the server's standard output as the child's reader thread hands them over (the
// child layer splits them), taken by the task of the current request.
//
// Threads: the reader thread reports (watch, add, end); the request task takes lines. The mutex
// guards everything but `arrived`, which is a thread-safe wake-up.
struct LineQueue {
    explicit LineQueue(std::size_t limit_bytes) : max_line_bytes(limit_bytes) {}

    // Each read (on_chunk, before the lines it completes): the length of the line still open
    // after it. Past the limit the failure comes after the lines this read completes, and the
    // reading stops, so a line that never ends cannot fill the memory.
    void watch(std::string_view bytes) {
        process::Child* reading = nullptr;
        {
            std::lock_guard lock(mutex);
            if (failure || overflowing)
                return;
            const auto last_feed = bytes.rfind('\n');
            open_line_bytes =
                last_feed == std::string_view::npos ? open_line_bytes + bytes.size() : bytes.size() - last_feed - 1;
            if (open_line_bytes <= max_line_bytes)
                return;
            overflowing = true;
            lines_before_failure = static_cast<std::size_t>(std::ranges::count(bytes, '\n'));
            if (lines_before_failure == 0)
                failure = too_long();
            reading = child;
        }
        if (reading)
            reading->pause_output();
        arrived.notify();
    }

    // Each complete line (on_line); the last one without a line feed comes at the end.
    void add(std::string_view line) {
        {
            std::lock_guard lock(mutex);
            if (failure)
                return;
            if (line.size() > max_line_bytes)
                failure = too_long();
            else
                lines.emplace_back(line);
            if (overflowing && !failure && --lines_before_failure == 0)
                failure = too_long();
        }
        arrived.notify();
    }

    void end(int read_error) {
        {
            std::lock_guard lock(mutex);
            if (read_error != 0 && !failure)
                failure = "MCP read failed: " + error::os_error_text(read_error);
            ended = true;
        }
        arrived.notify();
    }

    std::string too_long() const {
        return "MCP read failed: line longer than " + std::to_string(max_line_bytes) + " bytes";
    }

    const std::size_t max_line_bytes;
    runtime::Notify arrived;
    std::mutex mutex;
    std::deque<std::string> lines;
    // Set once a read failed: lines already complete are still taken first.
    std::optional<std::string> failure;
    bool ended = false;
    // Bytes of the line being read, without its line feed.
    std::size_t open_line_bytes = 0;
    // The open line went past the limit: the failure follows this many more complete lines.
    bool overflowing = false;
    std::size_t lines_before_failure = 0;
    // The child whose output this is, set before its reading starts; paused on an overlong line.
    process::Child* child = nullptr;
};

struct McpStdioClient::Impl {
    // Empty once killed and reaped.
    std::optional<process::Child> child;
    pid_t pid = 0;
    std::shared_ptr<LineQueue> output;
    Limits limits;
    std::uint64_t next_id = 1;

    // The next line of standard output, waiting until `line_deadline` or `total_deadline`.
    runtime::Task<Result<std::string>> next_line(Clock::time_point total_deadline) {
        const auto line_deadline = Clock::now() + limits.line_wait;
        const auto deadline = std::min(line_deadline, total_deadline);
        const auto queue = output;
        for (;;) {
            {
                std::lock_guard lock(queue->mutex);
                if (!queue->lines.empty()) {
                    std::string line = std::move(queue->lines.front());
                    queue->lines.pop_front();
                    co_return line;
                }
                if (queue->failure)
                    co_return std::unexpected(AppError::setup(*queue->failure));
                if (queue->ended)
                    co_return std::unexpected(AppError::setup("MCP server closed stdout."));
            }
            const auto now = Clock::now();
            if (now >= deadline)
                co_return std::unexpected(AppError::setup("MCP server timed out."));
            auto arrival = queue->arrived.notified();
            auto woke = co_await runtime::with_timeout(deadline - now, std::move(arrival));
            // No value: the time ran out; false: the wait was cancelled, which ends it alike.
            if (!woke || !*woke)
                co_return std::unexpected(AppError::setup("MCP server timed out."));
        }
    }
};

McpStdioClient::McpStdioClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
McpStdioClient::McpStdioClient(McpStdioClient&&) noexcept = default;

McpStdioClient& McpStdioClient::operator=(McpStdioClient&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

McpStdioClient::~McpStdioClient() {
    kill_and_reap();
}

Result<McpStdioClient> McpStdioClient::start(const std::string& program, const std::vector<std::string>& args,
                                             const std::optional<std::string>& cwd,
                                             const std::map<std::string, std::string>& env, Limits limits) {
    auto output = std::make_shared<LineQueue>(limits.message_bytes);
    process::Options options;
    options.argv.reserve(args.size() + 1);
    options.argv.push_back(program);
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = child_environment(env);
    if (cwd && !storage::models::trim(*cwd).empty())
        options.working_directory = *cwd;
    options.input = process::Input::Pipe;
    options.output.on_chunk = [output](std::string_view bytes) { output->watch(bytes); };
    options.output.on_line = [output](std::string_view line) { output->add(line); };
    options.output.on_end = [output](int read_error) { output->end(read_error); };
    // Read once the queue knows the child, which it pauses on an overlong line.
    options.reading = process::Reading::Paused;
    // The child layer always pipes standard error: its bytes go on to this process's own.
    options.error.on_chunk = pass_to_stderr;
    options.reader_name = "mcp-stdio";

    auto child = process::Child::spawn(std::move(options));
    if (!child) {
        // The layer's text is "Could not start <program>: <os error>"; keep the os error alone.
        std::string reason = child.error().message;
        const std::string prefix = "Could not start " + program + ": ";
        if (reason.starts_with(prefix))
            reason.erase(0, prefix.size());
        return std::unexpected(AppError::setup("Could not start MCP server: " + reason));
    }
    const pid_t pid = child->pid();
    auto impl = std::make_unique<Impl>(
        Impl{.child = std::move(*child), .pid = pid, .output = std::move(output), .limits = limits, .next_id = 1});
    {
        std::lock_guard lock(impl->output->mutex);
        impl->output->child = &*impl->child;
    }
    impl->child->resume_output();
    return McpStdioClient(std::move(impl));
}

pid_t McpStdioClient::pid() const {
    return m_impl->pid;
}

runtime::Task<Result<void>> McpStdioClient::write_message(const nlohmann::json& message) {
    std::string line = messages::serialize(message);
    line.push_back('\n');
    if (!m_impl->child)
        co_return std::unexpected(AppError::setup("MCP write failed: " + error::os_error_text(EPIPE)));
    // While the server does not read, its input queue may be full: the request waits for room
    // without holding a thread.
    auto written = co_await m_impl->child->write_input_async(std::move(line));
    if (!written)
        co_return std::unexpected(AppError::setup("MCP write failed: " + written.error().message));
    co_return Result<void>{};
}

runtime::Task<Result<nlohmann::json>> McpStdioClient::request(std::string method, nlohmann::json params) {
    const auto total_deadline = Clock::now() + m_impl->limits.request_total;
    const std::uint64_t id = m_impl->next_id++;
    const auto message = messages::request(id, method, params);
    auto written = co_await write_message(message);
    CO_TRY(std::move(written));
    for (;;) {
        auto read = co_await m_impl->next_line(total_deadline);
        std::string line = CO_TRY(std::move(read));
        if (!json::is_valid_utf8(line))
            co_return std::unexpected(AppError::setup("MCP read failed: stream did not contain valid UTF-8"));
        const std::string_view text = storage::models::trim(line);
        if (text.empty())
            continue;
        nlohmann::json reply;
        try {
            reply = messages::parse_message(text);
        } catch (const nlohmann::json::exception& failed) {
            co_return std::unexpected(AppError::setup(std::string("MCP JSON parse failed: ") + failed.what()));
        }
        if (!reply.is_object() || reply.contains("method"))
            continue;
        const auto reply_id = reply.find("id");
        if (reply_id == reply.end() || !reply_id->is_number_unsigned() || reply_id->get<std::uint64_t>() != id)
            continue;
        co_return messages::reply_result(reply);
    }
}

runtime::Task<Result<void>> McpStdioClient::notify(std::string method, nlohmann::json params) {
    const auto message = messages::notification(method, params);
    auto written = co_await write_message(message);
    co_return written;
}

runtime::Task<Result<void>> McpStdioClient::initialize() {
    std::string method = "initialize";
    auto params = messages::initialize_params();
    auto initialized = co_await request(std::move(method), std::move(params));
    CO_TRY(std::move(initialized));
    std::string notice = "notifications/initialized";
    auto empty = nlohmann::json::object();
    auto notified = co_await notify(std::move(notice), std::move(empty));
    co_return notified;
}

runtime::Task<Result<std::vector<DiscoveredTool>>> McpStdioClient::list_tools() {
    std::string method = "tools/list";
    auto params = nlohmann::json::object();
    auto listed = co_await request(std::move(method), std::move(params));
    const auto result = CO_TRY(std::move(listed));
    co_return messages::parse_tool_listing(result);
}

runtime::Task<Result<nlohmann::json>> McpStdioClient::call_tool(std::string name, nlohmann::json arguments) {
    std::string method = "tools/call";
    auto params = messages::call_params(name, arguments);
    auto called = co_await request(std::move(method), std::move(params));
    co_return called;
}

void McpStdioClient::kill_and_reap() {
    if (!m_impl || !m_impl->child)
        return;
    // The whole group: a launcher such as npx runs the real server as its child.
    (void)m_impl->child->kill();
    (void)m_impl->child->wait_exit();
    // Destroying the child joins its reader and reaps the leader.
    m_impl->child.reset();
}

} // namespace services::mcp::stdio_client
