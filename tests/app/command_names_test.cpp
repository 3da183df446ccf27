// The backend's command list and the page's list of command names must not drift apart: every
// backend command is on the page's list with the same kind, and every name on the page's list is
// served, except those still waiting for their feature (the list below, which shrinks to nothing as
// features land: a name that is served now fails the test until it is taken off).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <re2/re2.h>

#include "app/command_table.h"

namespace {

const std::set<std::string> not_yet_served = {};

// name -> kind ("sync"/"async") as the page's commandNames.ts declares them.
std::map<std::string, std::string> page_command_names() {
    std::ifstream file(std::string(HARBREK_SOURCE_DIR) + "/ui/src/bridge/commandNames.ts");
    std::stringstream text;
    text << file.rdbuf();
    std::map<std::string, std::string> names;
    const std::string content = text.str();
    re2::StringPiece input(content);
    std::string name, kind;
    static const re2::RE2 entry(R"re(\{\s*name:\s*"([a-z_]+)",\s*kind:\s*"(sync|async)"\s*\})re");
    while (re2::RE2::FindAndConsume(&input, entry, &name, &kind))
        EXPECT_TRUE(names.emplace(name, kind).second) << name << " is listed twice by the page";
    return names;
}

TEST(CommandNamesTest, EveryBackendCommandIsKnownToThePageWithTheSameKind) {
    const auto page = page_command_names();
    ASSERT_FALSE(page.empty()) << "no command names found in commandNames.ts";
    for (const auto& entry : app::command_table()) {
        SCOPED_TRACE(std::string(entry.name));
        auto found = page.find(std::string(entry.name));
        ASSERT_NE(found, page.end()) << "the page does not list this command";
        EXPECT_EQ(found->second, entry.kind == app::CommandKind::Sync ? "sync" : "async");
    }
}

TEST(CommandNamesTest, EveryPageCommandIsServedOrStillWaitingForItsFeature) {
    std::set<std::string> served;
    for (const auto& entry : app::command_table())
        served.emplace(entry.name);
    for (const auto& [name, kind] : page_command_names()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(served.contains(name), !not_yet_served.contains(name))
            << (served.contains(name) ? "served now: take it off not_yet_served"
                                      : "not served: build it, or list it in not_yet_served");
    }
    const auto page = page_command_names();
    for (const auto& name : not_yet_served)
        EXPECT_TRUE(page.contains(name)) << name << " is waiting for its feature but the page does not list it";
}

} // namespace
