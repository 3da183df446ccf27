// catalogue_bench: a catalogue of 10,000 hosts (in 20 groups, two tags each, every third one with a
// last-connected time) created through harbrek-driver's command path, then `hosts_list` timed
// through the driver against `sqlite3 -json` reading the same table, and the driver's resident
// size idle, after fifteen lists, after a burst of 10,000 commands, and 3 s after each. Run by
// hand (`catalogue_bench [data folder to keep]`); prints the figures and their ratios.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process/child.h"
#include "process/process.h"
#include "runtime/runtime.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int host_count = 10000;
constexpr int group_count = 20;
constexpr int list_rounds = 15;
constexpr int burst_commands = 10000;
constexpr auto settle_time = 3s;
// Requests written before their answers are read: enough to keep the driver busy, few enough
// that neither pipe fills while the other side waits.
constexpr int pipeline_depth = 500;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// harbrek-driver over a data folder; answers are read in the order the requests were written.
// Its output is taken as the driver writes it, each line moved once to the waiting reader (the
// tests' child helper keeps and copies every line, which would be timed with the answer).
class Driver {
public:
    explicit Driver(const fs::path& data) {
        auto environment = process::inherited_environment(
            {{"XDG_DATA_HOME", data.string()}, {"HOME", data.string()}}, {"HARBREK_LOG"});
        auto child = process::Child::spawn(
            {.argv = {HARBREK_DRIVER_BINARY},
             .environment = std::move(environment),
             .input = process::Input::Pipe,
             .output = {.on_line = [this](std::string_view line) { take(m_lines, line); },
                        .on_end = [this](int) { end(); }},
             .error = {.on_line =
                           [this](std::string_view line) {
                               if (line.find("local database initialized") != std::string_view::npos)
                                   take(m_started, line);
                           }},
             .reader_name = "bench-driver"});
        if (!child)
            throw std::runtime_error(child.error().message);
        m_child = std::make_unique<process::Child>(std::move(*child));
        if (!next(m_started, 20s))
            throw std::runtime_error("harbrek-driver did not start");
    }
    ~Driver() {
        write_line(R"({"cmd":"__exit"})");
        (void)m_child->wait_exit(15s);
    }

    void send(const std::string& command, const json::Value& args) {
        write_line(json::write(json::Value{{"id", ++m_last_id}, {"cmd", command}, {"args", args}}));
    }

    // The next answer line as the driver wrote it; throws on an error answer.
    std::string answer_text() {
        for (;;) {
            auto line = next(m_lines, 120s);
            if (!line)
                throw std::runtime_error("no answer from harbrek-driver");
            if (!line->starts_with(R"({"id":)"))
                continue;
            if (line->find(R"(,"ok":)") == std::string::npos)
                throw std::runtime_error("an error answer: " + *line);
            return std::move(*line);
        }
    }

    json::Value ok(const std::string& command, const json::Value& args) {
        send(command, args);
        return json::parse(answer_text()).value()["ok"];
    }

    // Sends every request, at most pipeline_depth ahead of the answers read.
    void pipelined(const std::vector<std::pair<std::string, json::Value>>& requests) {
        std::size_t answered = 0;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            send(requests[i].first, requests[i].second);
            if (i + 1 - answered >= pipeline_depth) {
                (void)answer_text();
                ++answered;
            }
        }
        for (; answered < requests.size(); ++answered)
            (void)answer_text();
    }

    double resident_megabytes() const {
        std::ifstream status("/proc/" + std::to_string(m_child->pid()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:"))
                return std::stod(line.substr(6)) / 1024.0;
        }
        return 0;
    }

    std::size_t threads() const {
        const fs::path tasks = "/proc/" + std::to_string(m_child->pid()) + "/task";
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(tasks), fs::directory_iterator()));
    }

private:
    void write_line(std::string line) {
        line.push_back('\n');
        // A request may not fit in the input queue at once: wait for room as a real writer would.
        [[maybe_unused]] auto written = runtime::block_on(m_child->write_input_async(std::move(line)));
    }
    void take(std::deque<std::string>& into, std::string_view line) {
        std::lock_guard lock(m_mutex);
        into.emplace_back(line);
        m_changed.notify_all();
    }
    void end() {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    std::optional<std::string> next(std::deque<std::string>& from, std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return !from.empty() || m_ended; });
        if (from.empty())
            return std::nullopt;
        std::string line = std::move(from.front());
        from.pop_front();
        return line;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_lines;
    std::deque<std::string> m_started;
    bool m_ended = false;
    std::unique_ptr<process::Child> m_child; // last: its reader stops before the queues go
    int m_last_id = 0;
};

void create_catalogue(const fs::path& data) {
    Driver driver(data);
    std::vector<std::string> groups;
    for (int g = 0; g < group_count; ++g)
        groups.push_back(driver.ok("groups_create", {{"input", {{"name", "group " + std::to_string(g)}}}})["id"]);
    std::vector<std::pair<std::string, json::Value>> creates;
    for (int i = 0; i < host_count; ++i) {
        char label[32];
        std::snprintf(label, sizeof label, "host-%05d", i);
        json::Value input{{"label", label},
                          {"address", "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256)},
                          {"port", 22},
                          {"username", "ops"},
                          {"groupId", groups[i % group_count]},
                          {"tags", {i % 2 ? "prod" : "staging", "rack" + std::to_string(i % 7)}},
                          {"authMethod", "password"}};
        creates.emplace_back("hosts_create", json::Value{{"input", input}});
    }
    const auto start = Clock::now();
    driver.pipelined(creates);
    std::printf("created %d hosts in %d groups through the driver in %.1f s\n", host_count, group_count,
                milliseconds_since(start) / 1000.0);
    std::vector<std::pair<std::string, json::Value>> touches;
    for (const auto& host : driver.ok("hosts_list", json::Value::object()))
        if (touches.size() * 3 < static_cast<std::size_t>(host_count))
            touches.emplace_back("hosts_touch", json::Value{{"id", host["id"]}});
    driver.pipelined(touches);
}

struct Resident {
    double after = 0;
    double settled = 0;
};

Resident measure_settling(Driver& driver) {
    Resident figures{.after = driver.resident_megabytes()};
    std::this_thread::sleep_for(settle_time);
    figures.settled = driver.resident_megabytes();
    return figures;
}

// `kept`: a data folder to keep the catalogue in between runs (created on the first run, read as it
// is on the next ones); empty: a temporary one.
int bench(const fs::path& kept) {
    test_support::TempDir dir;
    const fs::path data = kept.empty() ? dir.path() / "data" : kept;
    const fs::path database = data / "com.harbrekterminal.desktop" / "harbrek.db";
    if (!fs::exists(database))
        create_catalogue(data);

    // A fresh driver over the catalogue: what a started program holds before the page asks.
    Driver driver(data);
    (void)driver.ok("groups_list", json::Value::object());
    std::this_thread::sleep_for(1s);
    const double idle = driver.resident_megabytes();
    const std::size_t idle_threads = driver.threads();

    std::vector<double> through_driver;
    std::string list;
    for (int round = 0; round < list_rounds; ++round) {
        const auto start = Clock::now();
        driver.send("hosts_list", json::Value::object());
        list = driver.answer_text();
        through_driver.push_back(milliseconds_since(start));
    }
    const Resident after_lists = measure_settling(driver);

    const auto hosts = json::parse(list).value()["ok"];
    if (hosts.size() != static_cast<std::size_t>(host_count))
        throw std::runtime_error("the list holds " + std::to_string(hosts.size()) + " hosts");
    std::vector<std::pair<std::string, json::Value>> gets;
    for (int i = 0; i < burst_commands; ++i)
        gets.emplace_back("hosts_get", json::Value{{"id", hosts[i % host_count]["id"]}});
    const auto burst_start = Clock::now();
    driver.pipelined(gets);
    const double burst_seconds = milliseconds_since(burst_start) / 1000.0;
    const std::size_t burst_threads = driver.threads();
    const Resident after_burst = measure_settling(driver);
    const std::size_t settled_threads = driver.threads();

    const std::string query =
        "SELECT id, label, address, port, username, group_id, tags, notes, auth_method, key_id, color, "
        "proxy_jump_host_id, sort_order, created_at, updated_at, last_used_at FROM hosts "
        "ORDER BY sort_order ASC, label COLLATE NOCASE ASC";
    std::vector<double> by_sqlite;
    std::size_t sqlite_bytes = 0;
    for (int round = 0; round < list_rounds; ++round) {
        const auto start = Clock::now();
        const auto read = test_support::run_program({"sqlite3", "-readonly", "-json", database.string(), query});
        by_sqlite.push_back(milliseconds_since(start));
        if (read.status != 0)
            throw std::runtime_error("sqlite3 failed: " + read.err);
        sqlite_bytes = read.out.size();
    }

    const double driver_median = median(through_driver);
    const double sqlite_median = median(by_sqlite);
    std::printf("hosts_list of %d hosts through the driver: median %.1f ms (min %.1f, max %.1f), %zu bytes\n",
                host_count, driver_median, *std::min_element(through_driver.begin(), through_driver.end()),
                *std::max_element(through_driver.begin(), through_driver.end()), list.size());
    std::printf("sqlite3 -json of the same rows (a process started each time): median %.1f ms (min %.1f), "
                "%zu bytes\n",
                sqlite_median, *std::min_element(by_sqlite.begin(), by_sqlite.end()), sqlite_bytes);
    std::printf("ratio, driver against sqlite3: %.2f\n", driver_median / sqlite_median);
    std::printf("resident size idle: %.1f MB (%zu threads)\n", idle, idle_threads);
    std::printf("after %d lists: %.1f MB (%.2f x idle), %lld s later: %.1f MB (%.2f x idle)\n", list_rounds,
                after_lists.after, after_lists.after / idle, static_cast<long long>(settle_time.count()),
                after_lists.settled, after_lists.settled / idle);
    std::printf("after a burst of %d hosts_get (%.1f s): %.1f MB (%.2f x idle, %zu threads), %lld s later: "
                "%.1f MB (%.2f x idle, %zu threads)\n",
                burst_commands, burst_seconds, after_burst.after, after_burst.after / idle, burst_threads,
                static_cast<long long>(settle_time.count()), after_burst.settled, after_burst.settled / idle,
                settled_threads);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return bench(argc > 1 ? fs::path(argv[1]) : fs::path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "catalogue_bench: %s\n", error.what());
        return 1;
    }
}
