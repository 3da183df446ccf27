// ssh_session_bench: an SSH session's output rate to the event sink, against the OpenSSH client on the
// same server, and the time from a typed character to its echo. Run by hand; prints its figures.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "events/events.h"
#include "json/json.h"
#include "runtime/runtime.h"
#include "services/keyring/os_keyring_service.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/service.h"
#include "support/database.h"
#include "support/sshd.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using services::ssh::service::SshService;
using test_support::TestSshd;

constexpr std::size_t default_output_mebibytes = 256;
constexpr int latency_samples = 200;
constexpr std::chrono::seconds wait_limit{120}; // a slow machine still finishes 256 MiB

// Counts the output bytes of every "ssh:data" event, answers the test server's key challenge, and
// notes when an awaited character comes back. Called on the session's thread.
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
        const char awaited = m_awaited.load();
        if (awaited == 0)
            return;
        auto bytes = services::keys::base64_decode(text);
        if (!bytes || std::find(bytes->begin(), bytes->end(), static_cast<std::uint8_t>(awaited)) == bytes->end())
            return;
        std::lock_guard lock(m_mutex);
        m_echoed_at = Clock::now();
        m_awaited = 0;
        m_changed.notify_all();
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
    std::atomic<std::size_t> m_bytes = 0;
    std::atomic<char> m_awaited = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<std::string> m_challenge;
    std::optional<Clock::time_point> m_echoed_at;
};

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Wall time of an OpenSSH client command line, or nullopt when it fails.
std::optional<double> timed_command(const std::string& command) {
    const auto started = Clock::now();
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    return seconds(Clock::now() - started);
}

// With `terminal`, the server runs the command on a pseudo-terminal, as a session's shell does.
std::string openssh_command(const TestSshd& sshd, const std::string& remote, bool terminal = false) {
    return std::string("ssh ") + (terminal ? "-tt " : "") + "-p " + std::to_string(sshd.port()) + " -i " +
           sshd.client_key_path() +
           " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR " +
           TestSshd::user + "@127.0.0.1 '" + remote + "' > /dev/null";
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

int run(std::size_t mebibytes) {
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

    // Echo latency: the remote terminal echoes what `cat` has not read yet.
    std::this_thread::sleep_for(500ms);
    (void)service.write(id, "cat\r");
    std::this_thread::sleep_for(500ms);
    std::vector<double> latencies_ms;
    for (int i = 0; i < latency_samples; ++i) {
        const char character = static_cast<char>('a' + i % 26);
        sink.await(character);
        const auto sent_at = Clock::now();
        (void)service.write(id, std::string(1, character));
        auto echoed = sink.echoed_at(5s);
        if (!echoed) {
            std::fprintf(stderr, "no echo for sample %d\n", i);
            return 1;
        }
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(*echoed - sent_at).count());
        if (i % 64 == 63)
            (void)service.write(id, "\r"); // keeps the line short
        std::this_thread::sleep_for(5ms);
    }
    (void)service.write(id, "\x03");

    std::printf("output: %zu MiB\n", mebibytes);
    std::printf("session to event sink: %.1f MiB/s\n", own_rate / (1024 * 1024));
    std::printf("OpenSSH client to /dev/null: %.1f MiB/s (%.2f s, of which %.2f s connecting)\n",
                openssh_rate / (1024 * 1024), *transfer, *handshake);
    std::printf("OpenSSH client, server-side terminal (-tt): %.1f MiB/s\n", terminal_rate / (1024 * 1024));
    std::printf("ratio session / OpenSSH: %.2f; / OpenSSH with a terminal: %.2f\n", own_rate / openssh_rate,
                own_rate / terminal_rate);
    std::printf("echo latency over %d samples: median %.2f ms, p99 %.2f ms\n", latency_samples,
                percentile(latencies_ms, 0.5), percentile(latencies_ms, 0.99));
    service.shutdown_all();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::size_t mebibytes = default_output_mebibytes;
    if (argc > 1)
        mebibytes = std::strtoul(argv[1], nullptr, 10);
    if (mebibytes == 0) {
        std::fprintf(stderr, "usage: ssh_session_bench [output MiB, default %zu]\n", default_output_mebibytes);
        return 2;
    }
    return run(mebibytes);
}
