// The backend's event list and the event names the page knows (the *_EVENT constants of its
// bridge) must not drift apart. Names on one side only are allowed through the two lists below,
// which shrink as features land: a name that is no longer one-sided fails the test until it is
// taken off its list.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <re2/re2.h>

#include "events/events.h"

namespace {

// Named by the page, not emitted by the backend yet.
const std::set<std::string> not_emitted_yet = {};

// Emitted by the backend, not listened to by the page.
const std::set<std::string> not_listened_to = {
    "ai:done",
};

std::set<std::string> page_event_names() {
    static const re2::RE2 constant(R"re(export\s+const\s+[A-Z0-9_]+_EVENT\s*=\s*"([^"]+)")re");
    std::set<std::string> names;
    const std::filesystem::path bridge = std::filesystem::path(HARBREK_SOURCE_DIR) / "ui/src/bridge";
    for (const auto& entry : std::filesystem::directory_iterator(bridge)) {
        const std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".ts" || file.ends_with(".test.ts"))
            continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string content = text.str();
        re2::StringPiece input(content);
        std::string name;
        while (re2::RE2::FindAndConsume(&input, constant, &name))
            names.insert(name);
    }
    return names;
}

std::set<std::string> backend_event_names() {
    std::set<std::string> names;
    for (const auto name : events::event_names())
        names.emplace(name);
    return names;
}

TEST(EventNamesTest, EveryBackendEventIsKnownToThePageAndEveryPageNameIsEmitted) {
    const auto page = page_event_names();
    const auto backend = backend_event_names();
    ASSERT_FALSE(page.empty()) << "no *_EVENT constants found under ui/src/bridge";
    EXPECT_EQ(backend.size(), events::event_names().size()) << "an event is declared twice";

    for (const auto& name : backend) {
        SCOPED_TRACE(name);
        EXPECT_EQ(page.contains(name), !not_listened_to.contains(name))
            << (page.contains(name) ? "the page names it now: take it off not_listened_to"
                                    : "the page has no constant for it: add one, or list it in not_listened_to");
    }
    for (const auto& name : page) {
        SCOPED_TRACE(name);
        EXPECT_EQ(backend.contains(name), !not_emitted_yet.contains(name))
            << (backend.contains(name) ? "the backend emits it now: take it off not_emitted_yet"
                                       : "the backend does not declare it: declare it, or list it in not_emitted_yet");
    }
    for (const auto& name : not_emitted_yet)
        EXPECT_TRUE(page.contains(name)) << name << " is listed as not emitted yet but the page does not name it";
    for (const auto& name : not_listened_to)
        EXPECT_TRUE(backend.contains(name)) << name << " is listed as not listened to but is not declared";
}

} // namespace
