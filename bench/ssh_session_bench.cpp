// ssh_session_bench: an SSH session's output rate to the event sink, against the OpenSSH client on the
// same server; a one-shot command's transfer rate; and the time from a typed character to its echo,
// idle and while a one-shot command and an upload run on the same connection, against the OpenSSH
// client doing the same over one ControlMaster connection. Run by hand; prints its figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "events/events.h"
#include "json/json.h"
#include "process/child.h"
#include "runtime/runtime.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/service.h"
#include "support/database.h"
#include "support/sshd.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using services::ssh::service::SshService;
using test_support::TestSshd;
namespace fs = std::filesystem;

constexpr std::size_t default_output_mebibytes = 256;
constexpr int default_upload_rounds = 5;
constexpr int latency_samples = 200;
constexpr std::chrono::seconds wait_limit{120}; // a slow machine still finishes 256 MiB
// The one-shot command's transfer and the upload's tree, as a deploy would move them.
constexpr std::size_t oneshot_bytes = std::size_t{1} << 30;
constexpr std::size_t upload_tree_files = 200;
constexpr std::size_t upload_file_bytes = std::size_t{1} << 20; // 200 files of 1 MiB in 10 folders
// Echo samples under load stop at this count or after this long, whichever comes first: an upload
// that blocks the session lets only a few echoes through.
constexpr int loaded_latency_samples = 200;
constexpr std::chrono::seconds loaded_sampling_limit{45};
// One echo may wait for a whole upload that blocks the session (minutes while a one-shot command
// competes with it).
constexpr std::chrono::minutes echo_limit{10};
// Goals printed beside the measured ratios.
constexpr double loaded_p99_goal = 2.0;        // ours at most twice OpenSSH's
constexpr double oneshot_throughput_goal = 0.8; // ours at least 0.8 of OpenSSH's

// Notes when an awaited character comes back in a stream of output. feed() runs on the producer's
// thread, the rest on the measuring thread.
class EchoWatch {
public:
    void feed(std::string_view bytes) {
        const char awaited = m_awaited.load();
        if (awaited == 0 || bytes.find(awaited) == std::string_view::npos)
            return;
        std::lock_guard lock(m_mutex);
        m_echoed_at = Clock::now();
        m_awaited = 0;
        m_changed.notify_all();
    }

    void await(char character) {
        std::lock_guard lock(m_mutex);
        m_echoed_at.reset();
        m_awaited = character;
    }

    std::optional<Clock::time_point> echoed_at(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_echoed_at.has_value(); });
        return m_echoed_at;
    }

private:
    std::atomic<char> m_awaited = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Clock::time_point> m_echoed_at;
};

// Counts the output bytes of every "ssh:data" event, answers the test server's key challenge, and
// feeds the echo watch. Called on the session's thread.
class CountingSink final : public events::Sink {
public:
    void deliver(std::string_view event, std::string payload) override {
        if (event == "ssh:host-key") {
            std::lock_guard lock(m_mutex);
            m_challenge = json::parse(payload).value()["sessionId"].get<std::string>();
            m_changed.notify_all();
            return;
        }
        if (event != "ssh:data")
            return;
        // {"sessionId":"…","data":"<Base64>"}: the Base64 text is the last string.
        constexpr std::string_view data_key = "\"data\":\"";
        const auto start = payload.rfind(data_key) + data_key.size();
        const std::string text = payload.substr(start, payload.size() - start - 2);
        const std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
        m_bytes += text.size() / 4 * 3 - padding;
        if (!m_watching.load())
            return;
        auto bytes = services::keys::base64_decode(text);
        if (bytes)
            m_echo.feed(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }

    std::size_t bytes() const { return m_bytes.load(); }

    // Blocks until the bytes counted reach the total; the time of that moment.
    std::optional<Clock::time_point> wait_for_bytes(std::size_t total) {
        const auto limit = Clock::now() + wait_limit;
        while (m_bytes.load() < total) {
            if (Clock::now() > limit)
                return std::nullopt;
            std::this_thread::sleep_for(100us);
        }
        return Clock::now();
    }

    std::optional<std::string> take_challenge(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_challenge.has_value(); });
        return std::exchange(m_challenge, std::nullopt);
    }

    // From now on the output is decoded and fed to the echo watch.
    EchoWatch& watch_echo() {
        m_watching = true;
        return m_echo;
    }

private:
    std::atomic<std::size_t> m_bytes = 0;
    std::atomic<bool> m_watching = false;
    EchoWatch m_echo;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_challenge;
};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }
double mebibytes_per_second(double bytes, double elapsed) { return bytes / std::max(elapsed, 1e-3) / (1024 * 1024); }

// Wall time of an OpenSSH client command line, or nullopt when it fails.
std::optional<double> timed_command(const std::string& command) {
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return seconds(Clock::now() - started);
}

// The OpenSSH client's options for the test server: its authorized key, no questions, no records.
std::vector<std::string> openssh_options(const TestSshd& sshd) {
    return {"-p", std::to_string(sshd.port()), "-i", sshd.client_key_path(), "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
}

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

std::string destination() { return std::string(TestSshd::user) + "@127.0.0.1"; }

// With `terminal`, the server runs the command on a pseudo-terminal, as a session's shell does.
std::string openssh_command(const TestSshd& sshd, const std::string& remote, bool terminal = false) {
    return std::string("ssh ") + (terminal ? "-tt " : "") + joined(openssh_options(sshd)) + " " + destination() +
           " '" + remote + "' > /dev/null";
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

struct Latencies {
    std::vector<double> samples_ms;
    double median() const { return percentile(samples_ms, 0.5); }
    double p99() const { return percentile(samples_ms, 0.99); }
};

// Times single characters typed into a `cat` on a remote terminal, each from the write until its
// echo comes back, up to `count` samples or the time limit. Every 64 characters the line is erased
// with the terminal's kill character (^U), whose echo carries no letters, so `cat` never writes a
// line back that a later sample could mistake for its echo. Nullopt when an echo does not come.
std::optional<Latencies> sample_echo(const std::function<void(std::string)>& send, EchoWatch& watch, int count,
                                     Clock::duration limit) {
    Latencies latencies;
    const auto until = Clock::now() + limit;
    for (int i = 0; i < count && Clock::now() < until; ++i) {
        const char character = static_cast<char>('a' + i % 26);
        watch.await(character);
        const auto sent_at = Clock::now();
        send(std::string(1, character));
        auto echoed = watch.echoed_at(echo_limit);
        if (!echoed) {
            std::fprintf(stderr, "no echo for sample %d\n", i);
            return std::nullopt;
        }
        latencies.samples_ms.push_back(std::chrono::duration<double, std::milli>(*echoed - sent_at).count());
        if (i % 64 == 63)
            send("\x15");
        std::this_thread::sleep_for(5ms);
    }
    return latencies;
}

// Rounds of one kind of remote work repeated until told to stop, with the bytes moved and the
// time taken; a failed round ends the loop and is reported.
class RepeatedLoad {
public:
    // `round` moves its bytes and says whether it succeeded.
    RepeatedLoad(std::string name, std::size_t bytes_per_round, std::function<bool()> round)
        : m_name(std::move(name)), m_bytes_per_round(bytes_per_round), m_round(std::move(round)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~RepeatedLoad() { finish(); }

    // Waits for the round under way to end; the rate over the finished rounds.
    void finish() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    bool failed() const { return m_failed; }
    void print() const {
        std::printf("  %s: %d round(s), %.1f MiB/s%s\n", m_name.c_str(), m_rounds,
                    mebibytes_per_second(static_cast<double>(m_rounds) * static_cast<double>(m_bytes_per_round),
                                         m_elapsed_seconds),
                    m_failed ? " (a round failed)" : "");
    }

private:
    void loop() {
        while (!m_stop) {
            const auto started = Clock::now();
            if (!m_round()) {
                m_failed = true;
                return;
            }
            m_elapsed_seconds += seconds(Clock::now() - started);
            ++m_rounds;
        }
    }

    std::string m_name;
    std::size_t m_bytes_per_round;
    std::function<bool()> m_round;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_failed = false;
    int m_rounds = 0;
    double m_elapsed_seconds = 0;
    // Last: started once everything it uses exists.
    std::thread m_thread;
};

// Writes the upload's tree: upload_tree_files files of upload_file_bytes each in 10 folders,
// filled with bytes that do not compress.
void write_upload_tree(const fs::path& root) {
    std::string block(upload_file_bytes, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (std::size_t file = 0; file < upload_tree_files; ++file) {
        for (auto& byte : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<char>(state);
        }
        const auto folder = root / ("dir" + std::to_string(file % 10));
        fs::create_directories(folder);
        std::ofstream(folder / ("file" + std::to_string(file) + ".bin"), std::ios::binary) << block;
    }
}

// The OpenSSH client's ControlMaster connection to the test server: later `ssh -S <socket>` runs
// share it. Stopped by its process id when destroyed.
class OpensshMaster {
public:
    static std::optional<OpensshMaster> start(const TestSshd& sshd, const fs::path& socket) {
        std::vector<std::string> argv = {"ssh", "-M", "-S", socket.string(), "-N"};
        auto options = openssh_options(sshd);
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(destination());
        auto child = process::Child::spawn({.argv = std::move(argv)});
        if (!child)
            return std::nullopt;
        const std::string check = "ssh -S " + socket.string() + " -O check " + destination() + " 2>/dev/null";
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (std::system(check.c_str()) == 0)
                return OpensshMaster(std::move(*child));
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    explicit OpensshMaster(process::Child child) : m_child(std::move(child)) {}
    process::Child m_child;
};

// The figures of one client: an upload of the tree alone, idle echo and echo under load.
struct ClientFigures {
    double upload_alone_rate = 0;
    Latencies idle;
    Latencies loaded;
};

void print_latencies(const char* label, const Latencies& latencies) {
    // Fewer samples than this and the p99 is just the slowest one.
    constexpr std::size_t p99_samples = 100;
    std::printf("  %s: %zu samples, median %.2f ms, p99 %.2f ms%s\n", label, latencies.samples_ms.size(),
                latencies.median(), latencies.p99(),
                latencies.samples_ms.size() < p99_samples ? " (too few samples: the p99 is the slowest)" : "");
}

// Wall time of one run of the work, or nullopt when it failed.
std::optional<double> timed(const std::function<bool()>& work) {
    const auto started = Clock::now();
    if (!work())
        return std::nullopt;
    return seconds(Clock::now() - started);
}

constexpr std::size_t upload_tree_bytes = upload_tree_files * upload_file_bytes;

// Echo idle and under the load of a repeated 1 GiB one-shot command and a repeated 200 MiB upload
// on the session itself.
std::optional<ClientFigures> measure_session(SshService& service, const std::string& id, EchoWatch& watch,
                                             const fs::path& tree, const fs::path& remote) {
    auto upload_round = [&] {
        auto report = runtime::block_on(service.sftp_upload_dir("host_1", {tree, remote.string(), {}}));
        if (!report)
            std::fprintf(stderr, "upload failed: %s\n", report.error().debug().c_str());
        return report.has_value();
    };
    ClientFigures figures;
    const auto upload_alone = timed(upload_round);
    if (!upload_alone)
        return std::nullopt;
    figures.upload_alone_rate = mebibytes_per_second(static_cast<double>(upload_tree_bytes), *upload_alone);
    std::printf("session upload of the 200 MiB tree alone: %.1f MiB/s\n", figures.upload_alone_rate);

    auto send = [&](std::string bytes) { (void)service.write(id, std::move(bytes)); };
    (void)service.write(id, "cat\r");
    std::this_thread::sleep_for(500ms);
    auto idle = sample_echo(send, watch, latency_samples, 10min);
    if (!idle)
        return std::nullopt;
    figures.idle = std::move(*idle);

    std::printf("session under load:\n");
    std::optional<Latencies> loaded;
    {
        RepeatedLoad oneshot("one-shot head -c 1G", oneshot_bytes, [&] {
            auto result = runtime::block_on(service.exec_on_host("host_1", "head -c 1G /dev/zero", 600000, 0));
            return result.has_value() && result->exit_status == 0u;
        });
        RepeatedLoad upload("upload of the 200 MiB tree", upload_tree_bytes, upload_round);
        std::this_thread::sleep_for(300ms); // both are under way
        loaded = sample_echo(send, watch, loaded_latency_samples, loaded_sampling_limit);
        oneshot.finish();
        upload.finish();
        oneshot.print();
        upload.print();
        if (oneshot.failed() || upload.failed())
            return std::nullopt;
    }
    (void)service.write(id, "\x03");
    if (!loaded)
        return std::nullopt;
    figures.loaded = std::move(*loaded);
    return figures;
}

// `sftp -b` with `put -r` of the tree into the remote folder; `shared` are the ssh client's options
// (sftp takes the port as -P).
std::string sftp_upload_line(const fs::path& work, const fs::path& tree, const fs::path& remote, std::string shared) {
    const auto batch = work / ("upload-" + remote.filename().string() + ".batch");
    std::ofstream(batch) << "put -r " << tree.string() << " " << remote.string() << "\n";
    shared.replace(shared.find("-p "), 3, "-P ");
    return "sftp -q -b " + batch.string() + " " + shared + " " + destination() + " > /dev/null";
}

// The same with the OpenSSH client over one ControlMaster connection: `ssh -tt … cat` for the
// echo, `ssh … 'head -c 1G /dev/zero' > /dev/null` and an sftp upload of the same tree as the load.
std::optional<ClientFigures> measure_openssh(const TestSshd& sshd, const fs::path& work, const fs::path& tree,
                                             const fs::path& remote) {
    const auto socket = work / "master.sock";
    auto master = OpensshMaster::start(sshd, socket);
    if (!master) {
        std::fprintf(stderr, "the OpenSSH master connection did not start\n");
        return std::nullopt;
    }
    EchoWatch watch;
    std::vector<std::string> argv = {"ssh", "-S", socket.string(), "-tt"};
    auto options = openssh_options(sshd);
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(destination());
    argv.push_back("cat");
    auto terminal = process::Child::spawn({
        .argv = std::move(argv),
        .input = process::Input::Pipe,
        .output = {.on_chunk = [&watch](std::string_view bytes) { watch.feed(bytes); }},
    });
    if (!terminal) {
        std::fprintf(stderr, "ssh -tt did not start: %s\n", terminal.error().debug().c_str());
        return std::nullopt;
    }
    const std::string shared = "-o ControlPath=" + socket.string() + " " + joined(options);
    const std::string oneshot_line = "ssh " + shared + " " + destination() + " 'head -c 1G /dev/zero' > /dev/null";
    const std::string upload_line = sftp_upload_line(work, tree, remote, shared);
    auto upload_round = [&] { return std::system(upload_line.c_str()) == 0; };

    ClientFigures figures;
    const auto upload_alone = timed(upload_round);
    if (!upload_alone) {
        std::fprintf(stderr, "the sftp upload failed\n");
        return std::nullopt;
    }
    figures.upload_alone_rate = mebibytes_per_second(static_cast<double>(upload_tree_bytes), *upload_alone);
    std::printf("OpenSSH sftp upload of the 200 MiB tree alone: %.1f MiB/s\n", figures.upload_alone_rate);

    auto send = [&](std::string bytes) { (void)terminal->write_input(bytes); };
    std::this_thread::sleep_for(500ms);
    auto idle = sample_echo(send, watch, latency_samples, 10min);
    if (!idle)
        return std::nullopt;
    figures.idle = std::move(*idle);

    std::printf("OpenSSH under load:\n");
    std::optional<Latencies> loaded;
    {
        RepeatedLoad oneshot("ssh head -c 1G", oneshot_bytes, [&] { return std::system(oneshot_line.c_str()) == 0; });
        RepeatedLoad upload("sftp put -r of the 200 MiB tree", upload_tree_bytes, upload_round);
        std::this_thread::sleep_for(300ms);
        loaded = sample_echo(send, watch, loaded_latency_samples, loaded_sampling_limit);
        oneshot.finish();
        upload.finish();
        oneshot.print();
        upload.print();
        if (oneshot.failed() || upload.failed())
            return std::nullopt;
    }
    terminal->close_input();
    if (!loaded)
        return std::nullopt;
    figures.loaded = std::move(*loaded);
    return figures;
}

// The upload line alone, `rounds` times: the session's upload, then `sftp put -r` through a
// ControlMaster connection (as in the full run) and over a connection of its own, in turn, so that
// every round compares the three under the same conditions. Prints each round and the medians.
int run_uploads(SshService& service, const TestSshd& sshd, int rounds) {
    test_support::TempDir work;
    fs::permissions(work.path(), fs::perms::all); // the server writes the uploads as the test user
    const auto tree = work.path() / "tree";
    write_upload_tree(tree);
    const auto socket = work.path() / "master.sock";
    auto master = OpensshMaster::start(sshd, socket);
    if (!master) {
        std::fprintf(stderr, "the OpenSSH master connection did not start\n");
        return 1;
    }
    const auto options = openssh_options(sshd);
    const std::string through_master =
        sftp_upload_line(work.path(), tree, work.path() / "master-upload",
                         "-o ControlPath=" + socket.string() + " " + joined(options));
    const std::string direct = sftp_upload_line(work.path(), tree, work.path() / "direct-upload", joined(options));
    const auto rate = [](std::optional<double> elapsed) {
        return elapsed ? mebibytes_per_second(static_cast<double>(upload_tree_bytes), *elapsed) : 0.0;
    };
    std::vector<double> ours, mastered, own;
    for (int round = 0; round < rounds; ++round) {
        ours.push_back(rate(timed([&] {
            auto report = runtime::block_on(
                service.sftp_upload_dir("host_1", {tree, (work.path() / "session-upload").string(), {}}));
            if (!report)
                std::fprintf(stderr, "upload failed: %s\n", report.error().debug().c_str());
            return report.has_value();
        })));
        mastered.push_back(rate(timed([&] { return std::system(through_master.c_str()) == 0; })));
        own.push_back(rate(timed([&] { return std::system(direct.c_str()) == 0; })));
        std::printf("round %d: session %.1f MiB/s; sftp through the master %.1f MiB/s; sftp direct %.1f MiB/s\n",
                    round + 1, ours.back(), mastered.back(), own.back());
        if (ours.back() == 0 || mastered.back() == 0 || own.back() == 0)
            return 1;
    }
    const double median = percentile(ours, 0.5);
    std::printf("upload of the 200 MiB tree, median of %d: session %.1f MiB/s; OpenSSH sftp %.1f MiB/s through the "
                "master (ratio %.2f), %.1f MiB/s direct (ratio %.2f)\n",
                rounds, median, percentile(mastered, 0.5), median / percentile(mastered, 0.5), percentile(own, 0.5),
                median / percentile(own, 0.5));
    return 0;
}

int run(std::size_t mebibytes, int upload_rounds) {
    TestSshd sshd;
    test_support::TestDatabase database;
    auto counting = std::make_shared<CountingSink>();
    CountingSink& sink = *counting;
    auto secret_store = std::make_shared<services::keyring::OsKeyringService>("Harbrek");
    SshService service(secret_store, database.pool(), events::Emitter(counting));

    services::ssh::model::ConnectRequest request;
    request.host_id = "host_1";
    request.host_label = "Bench server";
    request.address = "127.0.0.1";
    request.port = sshd.port();
    request.username = TestSshd::user;
    request.password = TestSshd::password;
    request.cols = 120;
    request.rows = 40;
    auto connecting = std::async(std::launch::async, [&] { return runtime::block_on(service.connect(request)); });
    while (connecting.wait_for(10ms) != std::future_status::ready) {
        if (auto challenge = sink.take_challenge(0ms))
            (void)service.accept_host_key(*challenge);
    }
    auto session = connecting.get();
    if (!session) {
        std::fprintf(stderr, "connect failed: %s\n", session.error().debug().c_str());
        return 1;
    }
    const std::string id = session->id;
    std::this_thread::sleep_for(500ms); // the prompt and login messages arrive first
    if (upload_rounds > 0) {
        const int status = run_uploads(service, sshd, upload_rounds);
        service.shutdown_all();
        return status;
    }

    // Output rate: the shell's NUL bytes pass the terminal unchanged, so the count is exact.
    const std::size_t total = mebibytes * 1024 * 1024;
    const std::size_t before = sink.bytes();
    const auto started = Clock::now();
    if (auto sent = service.write(id, "head -c " + std::to_string(mebibytes) + "M /dev/zero\r"); !sent) {
        std::fprintf(stderr, "write failed: %s\n", sent.error().debug().c_str());
        return 1;
    }
    auto finished = sink.wait_for_bytes(before + total);
    if (!finished) {
        std::fprintf(stderr, "the output did not arrive within %lld s\n", static_cast<long long>(wait_limit.count()));
        return 1;
    }
    const double own_rate = static_cast<double>(total) / seconds(*finished - started);

    const auto handshake = timed_command(openssh_command(sshd, "true"));
    const auto transfer = timed_command(openssh_command(sshd, "head -c " + std::to_string(mebibytes) + "M /dev/zero"));
    if (!handshake || !transfer) {
        std::fprintf(stderr, "the OpenSSH client failed\n");
        return 1;
    }
    const double openssh_rate = static_cast<double>(total) / std::max(*transfer - *handshake, 1e-3);
    const auto terminal_transfer =
        timed_command(openssh_command(sshd, "head -c " + std::to_string(mebibytes) + "M /dev/zero", true));
    if (!terminal_transfer) {
        std::fprintf(stderr, "the OpenSSH client failed on a terminal\n");
        return 1;
    }
    const double terminal_rate = static_cast<double>(total) / std::max(*terminal_transfer - *handshake, 1e-3);

    std::printf("output: %zu MiB\n", mebibytes);
    std::printf("session to event sink: %.1f MiB/s\n", own_rate / (1024 * 1024));
    std::printf("OpenSSH client to /dev/null: %.1f MiB/s (%.2f s, of which %.2f s connecting)\n",
                openssh_rate / (1024 * 1024), *transfer, *handshake);
    std::printf("OpenSSH client, server-side terminal (-tt): %.1f MiB/s\n", terminal_rate / (1024 * 1024));
    std::printf("ratio session / OpenSSH: %.2f; / OpenSSH with a terminal: %.2f\n", own_rate / openssh_rate,
                own_rate / terminal_rate);

    // A one-shot command's transfer alone: nothing kept (cap 0), so only the channel is measured.
    const auto oneshot_started = Clock::now();
    auto oneshot = runtime::block_on(service.exec_on_host("host_1", "head -c 1G /dev/zero", 600000, 0));
    const double oneshot_seconds = seconds(Clock::now() - oneshot_started);
    if (!oneshot || oneshot->exit_status != 0u) {
        std::fprintf(stderr, "the one-shot command failed\n");
        return 1;
    }
    const auto openssh_oneshot = timed_command(openssh_command(sshd, "head -c 1G /dev/zero"));
    if (!openssh_oneshot) {
        std::fprintf(stderr, "the OpenSSH client failed\n");
        return 1;
    }
    const double oneshot_rate = mebibytes_per_second(static_cast<double>(oneshot_bytes), oneshot_seconds);
    const double openssh_oneshot_rate =
        mebibytes_per_second(static_cast<double>(oneshot_bytes), *openssh_oneshot - *handshake);
    std::printf("one-shot head -c 1G: %.1f MiB/s; OpenSSH client: %.1f MiB/s; ratio %.2f (goal >= %.1f)\n",
                oneshot_rate, openssh_oneshot_rate, oneshot_rate / openssh_oneshot_rate, oneshot_throughput_goal);

    // Echo latency, idle and while the session also runs a one-shot command and an upload.
    test_support::TempDir work;
    fs::permissions(work.path(), fs::perms::all); // the server writes the uploads as the test user
    const auto tree = work.path() / "tree";
    write_upload_tree(tree);
    std::this_thread::sleep_for(500ms);
    auto ours = measure_session(service, id, sink.watch_echo(), tree, work.path() / "session-upload");
    if (!ours)
        return 1;
    auto theirs = measure_openssh(sshd, work.path(), tree, work.path() / "openssh-upload");
    if (!theirs)
        return 1;
    std::printf("upload of the 200 MiB tree alone: session %.1f MiB/s; OpenSSH sftp %.1f MiB/s; ratio %.2f\n",
                ours->upload_alone_rate, theirs->upload_alone_rate, ours->upload_alone_rate / theirs->upload_alone_rate);
    std::printf("echo latency, session:\n");
    print_latencies("idle", ours->idle);
    print_latencies("one-shot and upload running", ours->loaded);
    std::printf("echo latency, OpenSSH client (one ControlMaster connection):\n");
    print_latencies("idle", theirs->idle);
    print_latencies("one-shot and upload running", theirs->loaded);
    std::printf("ratio session / OpenSSH, idle: median %.2f, p99 %.2f\n", ours->idle.median() / theirs->idle.median(),
                ours->idle.p99() / theirs->idle.p99());
    std::printf("ratio session / OpenSSH, under load: median %.2f, p99 %.2f (goal p99 <= %.1f)\n",
                ours->loaded.median() / theirs->loaded.median(), ours->loaded.p99() / theirs->loaded.p99(),
                loaded_p99_goal);
    service.shutdown_all();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Each figure shows as soon as it is measured, also when the output goes to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t mebibytes = default_output_mebibytes;
    int upload_rounds = 0;
    const bool upload_mode = argc > 1 && std::string_view(argv[1]) == "upload";
    if (upload_mode)
        upload_rounds = argc > 2 ? std::atoi(argv[2]) : default_upload_rounds;
    else if (argc > 1)
        mebibytes = std::strtoul(argv[1], nullptr, 10);
    if (mebibytes == 0 || upload_rounds < 0 || (upload_mode && upload_rounds == 0)) {
        std::fprintf(stderr,
                     "usage: ssh_session_bench [output MiB, default %zu]\n"
                     "       ssh_session_bench upload [rounds, default %d]\n",
                     default_output_mebibytes, default_upload_rounds);
        return 2;
    }
    return run(mebibytes, upload_rounds);
}
