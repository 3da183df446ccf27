// The updater plugin: runs the updater engine off the main thread and speaks the page's JSON.
#include "shell/updater_plugin.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/runtime.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "json/json.h"

namespace shell {

namespace {

// The release the last check found, for the download that follows it. Any thread.
class FoundRelease {
public:
    // Storing nullopt counts too: a check that finds nothing newer clears the release an earlier
    // check left here.
    void set(std::optional<updater::Release> release) {
        std::lock_guard lock(m_mutex);
        m_release = std::move(release);
    }
    // Hands out a copy made under the lock, so a later set() cannot alter the release a caller is
    // already working with.
    std::optional<updater::Release> get() const {
        std::lock_guard lock(m_mutex);
        return m_release;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<updater::Release> m_release;
};

// The job is taken by value because a coroutine can outlive the expression that called it; a
// reference parameter could dangle by the time the job runs.
runtime::Task<void> run_job(std::function<void()> job) {
    auto blocking = runtime::spawn_blocking(std::move(job));
    co_await std::move(blocking);
}

// The updater talks to the network: never on the main thread. The page waits for the reply, so a
// job that throws (logged by the guard) answers it with the guard's error.
void run_blocking(Reply reply, std::function<void(const Reply& answer)> job) {
    // The closure owns both the reply and the job, since run_blocking() returns without waiting
    // for them. guard() gives false for a job that threw, and the error is then passed on as JSON
    // text.
    auto guarded = [reply = std::move(reply), job = std::move(job)] {
        if (!runtime::guard("updater job", [&] { job(reply); }))
            reply(false, json_text(runtime::escaped_exception_error().message));
    };
    runtime::spawn(run_job(std::move(guarded)));
}

// A missing text becomes an explicit JSON null, so the page finds the member in every answer.
json::Record optional_text(const std::optional<std::string>& text) {
    return text ? json::Record(*text) : json::Record(nullptr);
}

// The "progressEvent" member of the download call.
std::optional<std::string> progress_event_of(const std::string& args_json) {
    // Text that does not parse, a value that is not an object, and a missing or non-string member
    // all end as nullopt, which the caller refuses with one message. An empty name is still a
    // string and passes.
    auto args = json::parse(args_json);
    if (!args || !args->is_object())
        return std::nullopt;
    auto found = args->find("progressEvent");
    if (found == args->end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

std::string release_json(const updater::Release& release) {
    json::Record answer;
    answer["version"] = release.version;
    answer["currentVersion"] = release.current_version;
    answer["notes"] = optional_text(release.notes);
    answer["date"] = optional_text(release.date);
    return json::write(answer);
}

std::string progress_json(const updater::Progress& progress) {
    json::Record event;
    switch (progress.kind) {
    case updater::ProgressKind::Started:
        event["event"] = "Started";
        // A length of 0 stands for unknown, so it is written as null; a length of 2048 is written
        // as 2048.
        event["data"]["contentLength"] = progress.length == 0 ? json::Record(nullptr) : json::Record(progress.length);
        break;
    case updater::ProgressKind::Chunk:
        event["event"] = "Progress";
        event["data"]["chunkLength"] = progress.length;
        break;
    case updater::ProgressKind::Finished:
        // Finished carries no "data" member, unlike the other two events.
        event["event"] = "Finished";
        break;
    }
    return json::write(event);
}

void add_updater_commands(PluginRouter& plugins, const updater::Settings& settings) {
    // Shared by both handlers, which outlive this function; settings is a reference here, so each
    // handler captures its own copy.
    auto found = std::make_shared<FoundRelease>();
    plugins.add("updater", "check", [settings, found](std::string, Reply reply) {
        run_blocking(std::move(reply), [settings, found](const Reply& answer) {
            auto checked = updater::check(settings);
            if (!checked)
                return answer(false, json_text(checked.error().message));
            // Reached only by a check that succeeded, so a failed one leaves the earlier release
            // remembered. The value is copied, not moved, because the next line still reads it.
            found->set(*checked);
            answer(true, *checked ? release_json(**checked) : "null");
        });
    });
    plugins.add("updater", "download_and_install", [settings, found](std::string args_json, Reply reply) {
        auto progress_event = progress_event_of(args_json);
        if (!progress_event)
            return reply(false, json_text("updater.download_and_install needs \"progressEvent\", an event name"));
        // Read before the job is queued: the install works on this release even if another check
        // replaces the remembered one meanwhile.
        auto release = found->get();
        if (!release)
            return reply(false, json_text("There is no update to install: check for updates first."));
        run_blocking(
            std::move(reply),
            [settings, release = std::move(*release), event = std::move(*progress_event)](const Reply& answer) {
                // The callback may hold the event name by reference, because the reports run on
                // this thread and end before download_and_install() returns.
                auto installed = updater::download_and_install(
                    settings, release, [&event](updater::Progress progress) { emit(event, progress_json(progress)); });
                if (!installed)
                    return answer(false, json_text(installed.error().message));
                answer(true, "null");
            });
    });
}

} // namespace shell
