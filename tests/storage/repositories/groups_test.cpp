// The groups repository on a fresh migrated database: names unique in any ASCII case, order,
// update, delete and reorder.
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "storage/repositories/groups.h"
#include "storage/repositories/hosts.h"
#include "support/database.h"

namespace {

namespace groups = storage::repositories::groups;
using storage::models::Group;
using storage::models::GroupInput;

// Both create and update must answer a name clash with this same error.
const AppError duplicate = AppError::conflict("A record with those details already exists.");

// GoogleTest builds a new fixture object for each TEST_F, so each test has its own TestDatabase
// and none depends on rows left by another.
class GroupsRepositoryTest : public ::testing::Test {
protected:
    std::shared_ptr<storage::Pool> pool() const { return m_db.pool(); }

    // Hands back the Result unopened, so a test can look at either the stored group or the error.
    Result<Group> create(std::string name, std::optional<std::string> color = std::nullopt) {
        return runtime::block_on(groups::create_group(pool(), {std::move(name), std::move(color)}));
    }
    // Sends both editable fields each time: leaving out the colour sends an empty one, which
    // clears the stored colour rather than keeping it.
    Result<Group> update(const std::string& id, std::string name, std::optional<std::string> color = std::nullopt) {
        return runtime::block_on(groups::update_group(pool(), id, {std::move(name), std::move(color)}));
    }
    // For ids that must exist; a lookup expected to fail calls groups::get_group directly.
    Group get(const std::string& id) { return runtime::block_on(groups::get_group(pool(), id)).value(); }
    // Keeps the order of list_groups, so comparing the result checks order as well as content.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        const auto all = runtime::block_on(groups::list_groups(pool())).value();
        for (const auto& group : all)
            out.push_back(group.name);
        return out;
    }

    test_support::TestDatabase m_db;
};

TEST_F(GroupsRepositoryTest, NamesAreUniqueInAnyAsciiCase) {
    EXPECT_TRUE(names().empty());
    // Input is cleaned before it is stored: the spaces around the name go, and the colour's hex
    // letters become capitals.
    const Group prod = create(" Prod ", "#abcdef").value();
    EXPECT_EQ(prod.name, "Prod");
    EXPECT_EQ(prod.color, "#ABCDEF");
    EXPECT_EQ(prod.sort_order, 0);
    EXPECT_EQ(prod.created_at, prod.updated_at);
    EXPECT_EQ(get(prod.id), prod);

    EXPECT_EQ(create("prod").error(), duplicate);
    // The first group took position 0 and the refused "prod" used up none, so this one gets 1.
    const Group dev = create("Dev").value();
    EXPECT_EQ(dev.sort_order, 1);
    // A group's own row does not count as a clash, so changing only the case of its name is
    // allowed.
    EXPECT_EQ(update(prod.id, "PROD").value().name, "PROD");
    EXPECT_EQ(update(dev.id, "prod").error(), duplicate);
    EXPECT_EQ(create("  ").error(), AppError::validation("Group name is required."));
    // None of the refused calls left a row or a changed name behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"PROD", "Dev"}));
}

TEST_F(GroupsRepositoryTest, UpdateKeepsPositionAndCreationAndClearsAnOmittedColour) {
    const Group first = create("First").value();
    const Group prod = create("Prod", "#000000").value();
    // Sets both times to a small known value, so any fresh stamp is greater than 3 and the test
    // need not wait for the clock to move.
    m_db.execute("UPDATE groups SET created_at = 3, updated_at = 3");

    const Group updated = update(prod.id, "Production").value();
    EXPECT_EQ(updated.color, std::nullopt);
    EXPECT_EQ(updated.sort_order, 1);
    EXPECT_EQ(updated.created_at, 3);
    EXPECT_GT(updated.updated_at, 3);

    EXPECT_EQ(update("group_missing", "x").error(), AppError::not_found("Group"));
    // A refused colour must leave the row alone, which the time still being 3 shows below.
    EXPECT_EQ(update(first.id, "First", "#12").error(),
              AppError::validation("Color must be a six-digit hexadecimal value."));
    EXPECT_EQ(get(first.id).updated_at, 3);
}

TEST_F(GroupsRepositoryTest, ListOrdersByPositionThenNameIgnoringAsciiCase) {
    // Three groups share position 0 and must fall back to name order. Plain byte order would give
    // Apple, Cherry, banana, as capitals come before small letters; "zed" leads only through its
    // position of -1.
    m_db.execute("INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES "
                 "('g1', 'Cherry', 0, 1, 1), ('g2', 'banana', 0, 1, 1), ('g3', 'Apple', 0, 1, 1), "
                 "('g4', 'zed', -1, 1, 1)");
    EXPECT_EQ(names(), (std::vector<std::string>{"zed", "Apple", "banana", "Cherry"}));
}

TEST_F(GroupsRepositoryTest, ReorderSharesOneUpdateTimeAndIsAllOrNothing) {
    const Group a = create("A").value();
    const Group b = create("B").value();
    m_db.execute("UPDATE groups SET updated_at = 3");

    // Each id gets its index in the given list as its position, so b moves from 1 to 0 and a from
    // 0 to 1.
    ASSERT_TRUE(runtime::block_on(groups::reorder_groups(pool(), {b.id, a.id})).has_value());
    EXPECT_EQ(get(b.id).sort_order, 0);
    EXPECT_EQ(get(a.id).sort_order, 1);
    EXPECT_EQ(get(a.id).updated_at, get(b.id).updated_at);
    EXPECT_GT(get(a.id).updated_at, 3);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));

    const Group a_before = get(a.id);
    const Group b_before = get(b.id);
    // The two known ids come first and in swapped order, so a partial write would show as a at 0
    // and b at 1.
    auto missing = runtime::block_on(groups::reorder_groups(pool(), {a.id, b.id, "group_missing"}));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), AppError::not_found("Group"));
    EXPECT_EQ(get(a.id), a_before);
    EXPECT_EQ(get(b.id), b_before);

    EXPECT_TRUE(runtime::block_on(groups::reorder_groups(pool(), {})).has_value());
    EXPECT_EQ(get(a.id), a_before);
}

TEST_F(GroupsRepositoryTest, DeleteLeavesItsHostsWithoutAGroup) {
    const Group prod = create("Prod").value();
    storage::models::HostInput host;
    host.label = "web";
    host.address = "a";
    host.port = 22;
    host.username = "u";
    host.group_id = prod.id;
    const auto web = runtime::block_on(storage::repositories::hosts::create_host(pool(), host)).value();
    // A known time shows whether removing the group also stamps the host; it must stay 5.
    m_db.execute("UPDATE hosts SET updated_at = 5");

    EXPECT_TRUE(runtime::block_on(groups::delete_group(pool(), prod.id)).has_value());
    const auto after = runtime::block_on(storage::repositories::hosts::get_host(pool(), web.id)).value();
    EXPECT_EQ(after.group_id, std::nullopt);
    EXPECT_EQ(after.updated_at, 5);
    // Deleting is not repeatable: the second call finds no row and says so.
    auto again = runtime::block_on(groups::delete_group(pool(), prod.id));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), AppError::not_found("Group"));
    EXPECT_EQ(runtime::block_on(groups::get_group(pool(), prod.id)).error().message, "Group was not found.");
}

} // namespace
