// The backend's command list and the page's list of command names must not drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include <re2/re2.h>

#include "app/command_table.h"

namespace {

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
        names.emplace(name, kind);
    return names;
}

TEST(CommandNamesTest, EveryBackendCommandIsKnownToThePageWithTheSameKind) {
    auto page = page_command_names();
    ASSERT_EQ(page.size(), 152u) << "the page lists every backend command";
    for (const auto& entry : app::command_table()) {
        SCOPED_TRACE(std::string(entry.name));
        auto found = page.find(std::string(entry.name));
        ASSERT_NE(found, page.end());
        EXPECT_EQ(found->second, entry.kind == app::CommandKind::Sync ? "sync" : "async");
    }
}

} // namespace
