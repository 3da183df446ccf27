// The updater plugin's side of the page: the JSON it answers and emits, and its refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "shell/plugins.h"
#include "shell/updater_plugin.h"

namespace {

using namespace std::chrono_literals;

// What the answer callback received, plus the thread it ran on, so that a test can compare that
// thread with its own.
struct UpdaterAnswer {
    bool ok;
    std::string value_json;
    std::thread::id thread;
};

TEST(UpdaterPlugin, WritesTheReleaseAndProgressShapesThePageReads) {
    const shell::updater::Release full{"1.3.0", "1.2.0", "Faster tabs", "2026-05-01T10:00:00Z", "https://x/y", "c2ln"};
    EXPECT_EQ(shell::release_json(full),
              R"({"version":"1.3.0","currentVersion":"1.2.0","notes":"Faster tabs","date":"2026-05-01T10:00:00Z"})");
    // Absent notes and date must be written as null rather than left out, so the page finds the
    // same four keys in both shapes.
    const shell::updater::Release bare{"2.0.0", "1.2.0", std::nullopt, std::nullopt, "https://x/y", "c2ln"};
    EXPECT_EQ(shell::release_json(bare), R"({"version":"2.0.0","currentVersion":"1.2.0","notes":null,"date":null})");

    using Kind = shell::updater::ProgressKind;
    struct Case {
        shell::updater::Progress progress;
        const char* json;
    };
    // A Started total of 0 means that the length is unknown and becomes null, while 5'242'880 is
    // written as a plain number. Finished has no data key at all.
    const Case cases[] = {
        {{Kind::Started, 5'242'880}, R"({"event":"Started","data":{"contentLength":5242880}})"},
        {{Kind::Started, 0}, R"({"event":"Started","data":{"contentLength":null}})"},
        {{Kind::Chunk, 16'384}, R"({"event":"Progress","data":{"chunkLength":16384}})"},
        {{Kind::Finished, 0}, R"({"event":"Finished"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(shell::progress_json(c.progress), c.json);
    }
}

TEST(UpdaterPlugin, ChecksOffTheCallingThreadAndRefusesAnInstallWithoutARelease) {
    shell::PluginRouter plugins;
    shell::add_updater_commands(plugins, {.endpoint = "http://127.0.0.1:9/latest.json",
                                          .public_key_base64 = "",
                                          .extra_ca_file = "",
                                          .current_version = "1.2.0",
                                          .install_target = "/nonexistent/harbrek-terminal"});
    // Turns the callback into a blocking call. The promise is shared because std::promise cannot
    // be copied, which a stored callback may require, and because the callback can run after this
    // lambda's own locals are gone. A second answer to one call would make set_value throw.
    auto call = [&plugins](const char* command, std::string args_json) {
        auto answered = std::make_shared<std::promise<UpdaterAnswer>>();
        auto answer = answered->get_future();
        plugins.call("updater", command, std::move(args_json), [answered](bool ok, std::string value_json) {
            answered->set_value({ok, std::move(value_json), std::this_thread::get_id()});
        });
        EXPECT_EQ(answer.wait_for(30s), std::future_status::ready);
        return answer.get();
    };

    // A plain http endpoint is the updater's to refuse; the plugin passes its sentence on.
    const UpdaterAnswer checked = call("check", "{}");
    EXPECT_FALSE(checked.ok);
    // Asks just for a JSON string that is not empty: more than two characters means more than the
    // two quotes. The wording is the updater's and is not fixed here.
    EXPECT_TRUE(checked.value_json.starts_with('"') && checked.value_json.size() > 2) << checked.value_json;
    // A check may wait on the network, so its answer has to come from a thread other than the
    // caller's.
    EXPECT_NE(checked.thread, std::this_thread::get_id());

    struct Case {
        const char* args_json;
        const char* rejection;
    };
    // The failed check above left no release, so a valid event name gets the "no update" refusal.
    // The other two cases lack a release as well but get the argument error, which shows that the
    // argument is examined first. A missing name and one of the wrong type, 7, give the same
    // sentence.
    const Case cases[] = {
        {R"({"progressEvent":"updater:progress:1"})", R"("There is no update to install: check for updates first.")"},
        {R"({})", R"("updater.download_and_install needs \"progressEvent\", an event name")"},
        {R"({"progressEvent":7})", R"("updater.download_and_install needs \"progressEvent\", an event name")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args_json);
        const UpdaterAnswer installed = call("download_and_install", c.args_json);
        EXPECT_FALSE(installed.ok);
        EXPECT_EQ(installed.value_json, c.rejection);
    }
}

} // namespace
