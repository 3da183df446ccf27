// Compare targets: listed hosts resolved once, listed hosts without an id kept by their key, and
// group and tag expansion without the own host and up to twelve targets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/context/multihost.h"
#include "support/database.h"

namespace {

using services::ai::model::ContextHost;
using Targets = std::vector<ContextHost>;

// Seeds a database with three groups and four hosts, then checks which compare targets
// resolve_compare_targets returns for listed hosts, a group, a tag and the host that is asking.
// The tests go through resolve, which blocks on the asynchronous call and flattens the result to a
// list of ids, so order and repeats can be compared directly. One check calls the function itself,
// because it needs the full host record and not just the id. The seeded rows include near misses,
// such as a group id with a trailing blank, so that a loose match shows up as an extra id.
class MultihostTest : public ::testing::Test {
protected:
    MultihostTest() {
        // The third group id is 'g1' plus a blank. It shows that the wanted group is trimmed but
        // then compared exactly with the stored id.
        m_db.execute("INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES "
                     "('g1', 'Production', 0, 1, 1), ('g2', 'Fleet', 1, 1, 1), ('g1 ', 'Spaced', 2, 1, 1)");
        // Hosts a and c carry the tag web in different case, d has the longer tag webs, and b has
        // none. Host d also sits in the group with the trailing blank, so it must stay out of
        // results for both g1 and web.
        m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, group_id, tags, sort_order, "
                     "created_at, updated_at) VALUES "
                     "('a', 'app', '10.0.0.1', 22, 'root', 'agent', 'g1', '[\"WEB\"]', 0, 1, 1), "
                     "('b', 'bastion', '10.0.0.2', 22, 'root', 'agent', 'g1', '[]', 1, 1, 1), "
                     "('c', 'cache', '10.0.0.3', 22, 'root', 'agent', NULL, '[\"web\"]', 2, 1, 1), "
                     "('d', 'db', '10.0.0.4', 22, 'root', 'agent', 'g1 ', '[\"webs\"]', 3, 1, 1)");
    }

    // The ids of the resolved targets, "(label)" for a target without one.
    std::vector<std::string> resolve(Targets targets, std::optional<std::string> group, std::optional<std::string> tag,
                                     std::optional<std::string> own) {
        auto resolved = runtime::block_on(services::ai::multihost::resolve_compare_targets(
            m_db.pool(), std::move(targets), std::move(group), std::move(tag), std::move(own)));
        // This has to be EXPECT because ASSERT returns without a value, which a function returning
        // a vector cannot do. On failure the loop below runs over an empty list, so the caller's
        // comparison fails too.
        EXPECT_TRUE(resolved.has_value()) << resolved.error().message;
        std::vector<std::string> ids;
        for (const ContextHost& target : resolved.value_or(Targets{}))
            ids.push_back(target.host_id ? *target.host_id : "(" + target.label.value_or("") + ")");
        return ids;
    }

    // GoogleTest builds a new fixture object for each test, so this member is constructed again as
    // well. As a member it is ready before the constructor body inserts the rows.
    test_support::TestDatabase m_db;
};

TEST_F(MultihostTest, ListedTargetsAreResolvedOrKeptByTheirKey) {
    // The repeated b collapses to one target and the unknown id gone is dropped. The two manual
    // entries also collapse although their addresses differ, so without an id the label decides.
    // The three entries with neither id nor label leave a single "()". An empty id is not looked
    // up and dropped like gone: that entry stays and shows as an empty string.
    const Targets listed{
        ContextHost{.host_id = "b", .label = "stale label"},
        ContextHost{.host_id = "b"},
        ContextHost{.host_id = "gone", .label = "gone"},
        ContextHost{.label = "manual", .address = "192.0.2.1"},
        ContextHost{.label = "manual", .address = "192.0.2.2"},
        ContextHost{.address = "192.0.2.3"},
        ContextHost{.address = "192.0.2.4"},
        ContextHost{.username = "nobody"},
        ContextHost{.host_id = "", .label = "empty id"},
    };
    EXPECT_EQ(resolve(listed, std::nullopt, std::nullopt, std::nullopt),
              (std::vector<std::string>{"b", "(manual)", "()", ""}));

    // The ids alone cannot show where the other fields come from, so this call inspects the
    // record. The stale label has to give way to the stored one.
    auto resolved = runtime::block_on(services::ai::multihost::resolve_compare_targets(
        m_db.pool(), {ContextHost{.host_id = "b", .label = "stale label"}}, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_TRUE(resolved.has_value());
    // The group field holds the group's name, Production, and not its id g1. The stored tags '[]'
    // become an empty list.
    EXPECT_EQ(resolved->at(0), (ContextHost{.host_id = "b",
                                            .label = "bastion",
                                            .address = "10.0.0.2",
                                            .port = 22,
                                            .username = "root",
                                            .group = "Production",
                                            .tags = {},
                                            .auth_method = "agent"}));
}

TEST_F(MultihostTest, GroupAndTagExpansionSkipTheOwnHostAndRepeats) {
    struct Case {
        const char* name;
        Targets listed;
        std::optional<std::string> group;
        std::optional<std::string> tag;
        std::optional<std::string> own;
        std::vector<std::string> ids;
    };
    // In the mixed row, c is listed and comes first. Group g1 then offers a and b, but b is the
    // own host, and tag web offers a and c, which are both present already. That leaves c, a.
    // Blank group and tag values count as not given and do not match hosts without a group or
    // tags.
    const Case cases[] = {
        {"group, trimmed, matched exactly", {}, " g1\t", std::nullopt, std::nullopt, {"a", "b"}},
        {"group without the own host", {}, "g1", std::nullopt, "a", {"b"}},
        {"tag ignoring ASCII case", {}, std::nullopt, " Web ", std::nullopt, {"a", "c"}},
        {"listed first, then group, then tag", {ContextHost{.host_id = "c"}}, "g1", "web", "b", {"c", "a"}},
        {"blank group and tag", {}, "  ", "", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve(c.listed, c.group, c.tag, c.own), c.ids);
    }
}

TEST_F(MultihostTest, ExpansionStopsAtTwelveTargets) {
    std::string rows;
    // Hosts x0 to x13 match both the group g2 and the tag fleet. Their sort orders start at 10,
    // behind the four seeded hosts.
    for (int i = 0; i < 14; ++i)
        rows += std::string(rows.empty() ? "" : ", ") + "('x" + std::to_string(i) + "', 'x', '10.1.0." +
                std::to_string(i) + "', 22, 'root', 'agent', 'g2', '[\"fleet\"]', " + std::to_string(10 + i) +
                ", 1, 1)";
    m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, group_id, tags, sort_order, "
                 "created_at, updated_at) VALUES " +
                 rows);
    // Group and tag select the same 14 hosts, so the limit of 12 has to cover both steps together.
    // Otherwise the two hosts left over by the group could still come in through the tag.
    EXPECT_EQ(resolve({}, "g2", "fleet", std::nullopt).size(), 12u);
    // Listed targets are not limited; expansion then adds nothing.
    Targets listed;
    // The labels must differ, because entries without an id are merged by label and 13 equal ones
    // would shrink to a single target.
    for (int i = 0; i < 13; ++i)
        listed.push_back(ContextHost{.label = "manual " + std::to_string(i)});
    EXPECT_EQ(resolve(listed, "g2", std::nullopt, std::nullopt).size(), 13u);
}

} // namespace
