// The permission grant and plugin routing: granted, refused with the window's text, not available.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shell/grant.h"
#include "shell/plugins.h"

namespace {

// Keeps both arguments of a reply, so they can be checked after the router has returned.
struct Answer {
    bool ok;
    std::string value_json;
};

TEST(Grant, HoldsNinetyNineDistinctCommandsInOrder) {
    const auto grant = shell::granted_commands();
    EXPECT_EQ(grant.size(), 99u);
    EXPECT_TRUE(std::is_sorted(grant.begin(), grant.end()));
    // Comparing neighbours finds every duplicate only because the list is sorted, which the line
    // above checks.
    EXPECT_EQ(std::adjacent_find(grant.begin(), grant.end()), grant.end());

    struct Module {
        const char* prefix;
        long count;
    };
    // The counts add up to 99, the size checked above, so a command of any other module would
    // leave one of these counts short. The colon ends each prefix, which keeps a longer module
    // name from being counted too.
    const Module modules[] = {{"application:", 8}, {"event:", 4},  {"window:", 28}, {"webview:", 4},
                              {"path:", 8},        {"image:", 5},  {"menu:", 22},   {"tray:", 12},
                              {"resources:", 1},   {"dialog:", 1}, {"process:", 2}, {"updater:", 4}};
    for (const Module& module : modules) {
        SCOPED_TRACE(module.prefix);
        EXPECT_EQ(std::count_if(grant.begin(), grant.end(),
                                [&](std::string_view key) { return key.starts_with(module.prefix); }),
                  module.count);
    }
}

TEST(PluginRouter, RunsGrantedHandlersRefusesTheRestAndReportsWhatIsMissing) {
    // Shared by all the handlers below, so it shows which of them ran, in what order and with
    // which arguments.
    std::vector<std::string> handled;
    shell::PluginRouter router;
    for (const char* command : {"listen", "unlisten"})
        router.add("event", command, [&handled, command](std::string args_json, shell::Reply reply) {
            handled.push_back(std::string(command) + " " + args_json);
            reply(true, "null");
        });
    router.add("dialog", "open", [&handled](std::string args_json, shell::Reply reply) {
        handled.push_back("open " + args_json);
        reply(true, "\"/home/user/project\"");
    });
    // A handler for a command outside the grant must never run.
    router.add("dialog", "save", [&handled](std::string, shell::Reply reply) {
        handled.push_back("save");
        reply(true, "null");
    });

    struct Case {
        const char* plugin;
        const char* command;
        bool ok;
        std::string value_json;
    };
    // Three outcomes: granted with a handler runs, not granted is refused, and granted without a
    // handler is not available. The grant decides first, since dialog.save has a handler and is
    // still refused. Names are case-sensitive, so Event is not event, and an unknown plugin such
    // as shell gets the same refusal as an ungranted command.
    const Case cases[] = {
        {"event", "listen", true, "null"},
        {"dialog", "open", true, "\"/home/user/project\""},
        {"dialog", "save", false, R"("dialog.save not allowed by the permissions of window \"main\"")"},
        {"dialog", "message", false, R"("dialog.message not allowed by the permissions of window \"main\"")"},
        {"window", "set_title", false, R"("window.set_title not allowed by the permissions of window \"main\"")"},
        {"window", "close", false, R"("window.close not allowed by the permissions of window \"main\"")"},
        {"shell", "open", false, R"("shell.open not allowed by the permissions of window \"main\"")"},
        {"Event", "listen", false, R"("Event.listen not allowed by the permissions of window \"main\"")"},
        {"window", "title", false, R"("window.title is not available")"},
        {"window", "toggle_maximize", false, R"("window.toggle_maximize is not available")"},
        {"menu", "popup", false, R"("menu.popup is not available")"},
        {"updater", "install", false, R"("updater.install is not available")"},
        {"application", "version", false, R"("application.version is not available")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + ":" + c.command);
        std::optional<Answer> answer;
        router.call(c.plugin, c.command, R"({"event":"ssh:data"})", [&answer](bool ok, std::string value_json) {
            // Inside the callback an ASSERT leaves only the callback, so a second answer is
            // reported and the first one stays for the checks below.
            ASSERT_FALSE(answer) << "answered twice";
            answer = Answer{ok, std::move(value_json)};
        });
        // The router has to answer before call returns, refusals included.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(answer->value_json, c.value_json);
    }
    // Two entries for thirteen calls: only the granted handlers ran, and each got its arguments
    // unchanged.
    EXPECT_EQ(handled, (std::vector<std::string>{R"(listen {"event":"ssh:data"})", R"(open {"event":"ssh:data"})"}));
}

} // namespace
