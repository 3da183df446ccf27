// harbrek-driver: the backend without a window, for integration tests and reviewers. Reads one
// JSON request per line on stdin ({"id","cmd","args"}); writes one JSON line per answer
// ({"id","ok":…} or {"id","err":…}) and per event ({"event","payload"}) on stdout; logs on stderr.
// {"cmd":"__exit"} (or the end of stdin) waits for the answers of the requests already sent (at
// most ten seconds), then runs the exit handling; SIGTERM or SIGINT runs it at once, as the window
// program does on those signals.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_table.h"
#include "app/lifecycle.h"
#include "json/json.h"
#include "json/text_writer.h"
#include "process/process.h"
#include "runtime/entry_guard.h"

namespace {

// Counts requests whose answer has not been written yet, so the exit can let them finish.
class InFlight {
public:
    void started() {
        std::lock_guard lock(m_mutex);
        ++m_count;
    }
    void finished() {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_idle.notify_all();
    }
    void wait_idle(std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        m_idle.wait_for(lock, limit, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_count = 0;
};

// Serialises whole lines on stdout from any thread.
class LineWriter {
public:
    void write_text(std::string_view text) { write_framed("", text, ""); }
    // One line made of three pieces, written without joining them first: an answer's text may be
    // megabytes (a whole catalogue).
    void write_framed(std::string_view head, std::string_view body, std::string_view tail) {
        std::lock_guard lock(m_mutex);
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fwrite(body.data(), 1, body.size(), stdout);
        std::fwrite(tail.data(), 1, tail.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

// {"event":name,"payload":…}, the payload's text as the emitter wrote it.
class DriverEvents final : public events::Sink {
public:
    explicit DriverEvents(LineWriter& out) : m_out(out) {}
    void deliver(std::string_view name, std::string payload_json) override {
        std::string line = "{\"event\":";
        json::append_string(line, name);
        line.append(",\"payload\":").append(payload_json).append("}");
        m_out.write_text(line);
    }

private:
    LineWriter& m_out;
};

// The driver's main thread: runs posted jobs in order, like the window's event loop.
class MainQueue {
public:
    void post(std::function<void()> job) {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_ready.notify_one();
    }
    std::function<void()> next() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_jobs.empty(); });
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        return job;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_jobs;
};

// {"id":…,"ok":…} or {"id":…,"err":…}, the answer's text as the command wrote it.
void write_answer(LineWriter& out, const json::Record& id, commands::Reply reply) {
    const std::string head = "{\"id\":" + json::write(id) + (reply.ok ? ",\"ok\":" : ",\"err\":");
    out.write_framed(head, std::move(reply).text(), "}");
}

} // namespace

int main() {
    // Taken by the signal thread below; blocked before any thread starts, so every thread inherits it.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Before anything is written: a reader that goes away must not end the process.
    process::ignore_sigpipe();
    app::start_logging(app::LogStream::Stderr);

    static LineWriter out;
    static InFlight in_flight;
    static commands::AppHandle app;
    app.events = events::Emitter(std::make_shared<DriverEvents>(out));

    if (auto ready = app::setup(app); !ready) {
        std::fprintf(stderr, "%s\n", setup_failure_text(ready.error()).c_str());
        return 1;
    }

    MainQueue main_queue;
    bool exiting = false;
    bool signalled = false;
    auto handle_line = [&](const std::string& text) {
        auto parsed = json::parse(text);
        if (!parsed || !parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
            std::string reason = parsed ? "a request is an object with \"cmd\", \"id\" and \"args\"" : parsed.error().message;
            write_answer(out, nullptr, commands::Reply::reject_text("invalid request line: " + reason));
            return;
        }
        json::Record id = parsed->contains("id") ? json::Record((*parsed)["id"]) : json::Record();
        std::string name = (*parsed)["cmd"].get<std::string>();
        if (name == "__exit") {
            exiting = true;
            return;
        }
        json::Value args = parsed->contains("args") ? (*parsed)["args"] : json::Value::object();
        in_flight.started();
        app::Invoke invoke{name, std::move(args), [id](commands::Reply reply) {
                               write_answer(out, id, std::move(reply));
                               in_flight.finished();
                           }};
        if (!app::dispatch(app, std::move(invoke))) {
            write_answer(out, id, commands::Reply::reject_text(app::command_not_found_text(name)));
            in_flight.finished();
        }
    };

    std::thread([&main_queue, &handle_line, &exiting] {
        // However the reading ends (a throw is logged by the guard), the main loop is told.
        runtime::guard("driver input reader", [&] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (line.empty())
                    continue;
                main_queue.post([&handle_line, line] { handle_line(line); });
            }
        });
        main_queue.post([&exiting] { exiting = true; });
    }).detach();
    std::thread([&main_queue, &exiting, &signalled, stop_signals] {
        runtime::guard("driver signal watch", [&] {
            int signal_number = 0;
            if (sigwait(&stop_signals, &signal_number) == 0)
                main_queue.post([&exiting, &signalled] { exiting = signalled = true; });
        });
    }).detach();

    while (!exiting)
        main_queue.next()();

    // Requests sent before the exit get their answers first; one that waits on something that
    // never comes (a pending host-key decision) does not hold the exit for long.
    constexpr std::chrono::seconds answer_grace{10};
    if (!signalled)
        in_flight.wait_idle(answer_grace);
    app::on_exit(app);
    std::fflush(stdout);
    // Tasks still running are not waited for: the process ends here, as the window program does.
    std::_Exit(0);
}
