// Plan cards from assistant answers: which blocks become cards in which mode, what each card
// holds, the host list of compare mode, and fences paired in order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "services/ai/plans/plan_extract.h"

namespace {

namespace plan = services::ai::plan;
namespace model = services::ai::model;

// The titles and targets expected below come from this session: its title web-1 is the host label.
// Without it the pack's session stays unset.
model::ContextPack pack_for(std::string mode, bool with_session = true) {
    model::ContextPack pack;
    pack.mode = std::move(mode);
    if (with_session)
        pack.session = model::ActiveSession{.session_id = "s1", .kind = "ssh", .title = "web-1"};
    return pack;
}

model::ContextHost host(std::optional<std::string> id, std::string label) {
    // The address is built before `label` is moved into the result; afterwards the string's
    // content could no longer be relied on.
    auto address = label + ".example";
    return {.host_id = std::move(id), .label = std::move(label), .address = std::move(address)};
}

// Keeps the order of the cards, so comparing the lists also checks the order of the blocks.
std::vector<std::string> commands_of(const std::vector<plan::Plan>& cards) {
    std::vector<std::string> commands;
    for (const auto& card : cards)
        commands.push_back(card.action.command);
    return commands;
}

// Two runnable blocks, so the number of cards shows whether a mode takes every block or just the
// first.
const std::string two_blocks = "First:\n```bash\nuptime\n```\nThen:\n```bash\ndf -h\n```\n";

TEST(PlanExtract, OneBlockGivesOneCardBoundToTheSession) {
    // The fixed clock makes created_at an exact number to compare with.
    const auto cards = plan::extract_command_plans("Check:\n```bash\nls -la\n```", "conv", "run", pack_for("ask"),
                                                   runtime::Clock::fixed(1'700'000'000));
    ASSERT_EQ(cards.size(), 1u);
    const auto& card = cards[0];
    EXPECT_EQ(card.title, "Run on web-1");
    EXPECT_EQ(card.conversation_id, "conv");
    EXPECT_EQ(card.run_id, "run");
    EXPECT_EQ(card.target, (plan::PlanTarget{.kind = "ssh", .session_id = "s1", .host_label = "web-1"}));
    EXPECT_EQ(card.action.command, "ls -la");
    EXPECT_EQ(card.action.summary, "Proposed shell command");
    EXPECT_EQ(card.action.risk, model::RiskClass::Execute);
    EXPECT_EQ(card.action.reasons, std::vector<std::string>{"Runs a shell command on the focused session."});
    EXPECT_EQ(card.created_at, 1'700'000'000);
    EXPECT_EQ(card.step_index, 1u);
    EXPECT_EQ(card.step_count, 1u);
    EXPECT_EQ(card.plan_kind, "shell");
    EXPECT_TRUE(card.target_hosts.empty());
    // The ids differ from run to run, so only their length is checked, 36 characters as in a
    // UUID's text form, and that card and action do not share one.
    EXPECT_EQ(card.id.size(), 36u);
    EXPECT_NE(card.id, card.action.id);
    EXPECT_FALSE(card.mcp_server_id.has_value());
}

TEST(PlanExtract, BlocksTagsAndRisk) {
    struct Case {
        std::string answer;
        std::vector<std::string> commands;
        // These defaults describe an ordinary command, so only rows with sudo or a destructive
        // command state a risk or reason.
        model::RiskClass risk = model::RiskClass::Execute;
        std::string reason = "Runs a shell command on the focused session.";
    };
    // A block becomes a command through its first non-blank line alone: `cd /srv` followed by `ls`
    // gives `cd /srv`, and a leading `#` line is taken as it stands. Surrounding white space goes
    // too, which covers both the indented line and the carriage returns of CRLF text. `sudo` by
    // itself keeps the Execute risk and changes the reason; `rm -rf /` raises the risk to
    // Destructive.
    const std::vector<Case> cases = {
        {"```\nuptime\n```", {"uptime"}},
        {"```sh\nuptime\n```", {"uptime"}},
        {"```shell\nuptime\n```", {"uptime"}},
        {"```console\nuptime\n```", {"uptime"}},
        {"```Bash\nuptime\n```", {}},
        {"```yaml\nkey: v\n```", {}},
        {"```diff\n-a\n+b\n```", {}},
        {"No fences at all.", {}},
        {"```bash\ncd /srv\nls\n```", {"cd /srv"}},
        {"```bash\r\ncd /srv\r\nls\r\n```", {"cd /srv"}},
        {"```bash\n\n    systemctl status nginx\n```", {"systemctl status nginx"}},
        {"```bash\n# check the disk\ndf -h\n```", {"# check the disk"}},
        {"```bash\nsudo rm -rf /\n```", {"sudo rm -rf /"}, model::RiskClass::Destructive,
         "Pattern matches a destructive command"},
        {"```bash\nsudo apt install nginx\n```", {"sudo apt install nginx"}, model::RiskClass::Execute,
         "Uses sudo, package, or service-modifying actions"},
        // Fences are paired in order: a closer never opens a block.
        {"```yaml\nkey: v\n```\nThen restart the service:\n```bash\nsystemctl restart nginx\n```",
         {"systemctl restart nginx"}, model::RiskClass::Execute, "Uses sudo, package, or service-modifying actions"},
        {"```bash\n```\nprose\n```bash\nls\n```", {"ls"}},
        {"```json\n{}\n```\nUse this:\n```bash\ndf -h\n```", {"df -h"}},
        {"```bash\nuptime\n", {}},
    };
    for (const auto& test_case : cases) {
        SCOPED_TRACE(test_case.answer);
        const auto cards = plan::extract_command_plans(test_case.answer, "c", "r", pack_for("ask"));
        EXPECT_EQ(commands_of(cards), test_case.commands);
        // Rows that expect no card have no first element to read, so risk and reason are checked
        // only when there is one.
        if (!cards.empty()) {
            EXPECT_EQ(cards[0].action.risk, test_case.risk);
            EXPECT_EQ(cards[0].action.reasons, std::vector<std::string>{test_case.reason});
        }
    }
}

TEST(PlanExtract, ModesDecideHowManyBlocksBecomeCards) {
    // In these modes both blocks become numbered steps of one group.
    for (const auto* mode : {"analyze", "plan", "fix"}) {
        const auto cards = plan::extract_command_plans(two_blocks, "c", "r", pack_for(mode));
        ASSERT_EQ(cards.size(), 2u) << mode;
        EXPECT_EQ(cards[0].title, "Step 1/2 on web-1");
        EXPECT_EQ(cards[1].title, "Step 2/2 on web-1");
        EXPECT_EQ(cards[0].plan_group_id, cards[1].plan_group_id);
        // No fixed clock is passed here, so the cards must share one time; separate readings could
        // differ if the clock moved between them.
        EXPECT_EQ(cards[0].created_at, cards[1].created_at);
        // A set drops duplicates, so a size of 4 proves that both card ids and both action ids are
        // distinct.
        EXPECT_EQ(std::set<std::string>({cards[0].id, cards[1].id, cards[0].action.id, cards[1].action.id}).size(),
                  4u);
    }
    // Here the second block is dropped, and the title loses its step number. The compare pack has
    // no hosts to compare, so it behaves like the others.
    for (const auto* mode : {"ask", "explain", "generate", "mcp", "compare"}) {
        const auto cards = plan::extract_command_plans(two_blocks, "c", "r", pack_for(mode));
        ASSERT_EQ(cards.size(), 1u) << mode;
        EXPECT_EQ(cards[0].title, "Run on web-1");
        EXPECT_EQ(cards[0].action.command, "uptime");
        EXPECT_EQ(cards[0].step_count, 1u);
    }
    // Separate answers get separate groups.
    EXPECT_NE(plan::extract_command_plans(two_blocks, "c", "r", pack_for("plan"))[0].plan_group_id,
              plan::extract_command_plans(two_blocks, "c", "r", pack_for("plan"))[0].plan_group_id);
}

TEST(PlanExtract, WithoutASessionTheCardTargetsTheActiveSession) {
    const auto cards = plan::extract_command_plans(two_blocks, "c", "r", pack_for("plan", false));
    ASSERT_EQ(cards.size(), 2u);
    // With no session the kind falls back to ssh, while session id and host label stay unset.
    EXPECT_EQ(cards[0].target, (plan::PlanTarget{.kind = "ssh"}));
    EXPECT_EQ(cards[0].title, "Step 1/2 on active session");

    auto local = pack_for("ask");
    // A session without a title still binds the card by its kind and id; only the title falls back
    // to the general wording.
    local.session = model::ActiveSession{.session_id = "pty-1", .kind = "local", .title = std::nullopt};
    const auto local_cards = plan::extract_command_plans(two_blocks, "c", "r", local);
    EXPECT_EQ(local_cards[0].target, (plan::PlanTarget{.kind = "local", .session_id = "pty-1"}));
    EXPECT_EQ(local_cards[0].title, "Run on active session");
}

// The hosts are the pack's own host followed by its targets. One target makes two hosts and still
// one card, whereas two targets make three hosts and let both blocks become cards.
TEST(PlanExtract, CompareModeNamesTheComparedHosts) {
    auto one_target = pack_for("compare");
    one_target.host = host("h1", "web-1");
    one_target.compare_targets = {host("h2", "web-2")};
    const auto one = plan::extract_command_plans(two_blocks, "c", "r", one_target);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_EQ(one[0].target_hosts.size(), 2u);

    auto two_targets = pack_for("compare");
    two_targets.host = host("h1", "web-1");
    two_targets.compare_targets = {host("h2", "web-2"), host("h3", "web-3")};
    const auto cards = plan::extract_command_plans(two_blocks, "c", "r", two_targets);
    ASSERT_EQ(cards.size(), 2u);
    for (const auto& card : cards) {
        ASSERT_EQ(card.target_hosts.size(), 3u);
        // The pack's own host is at index 0 and the targets follow in the order given, so h3 is
        // found at index 2.
        EXPECT_EQ(card.target_hosts[0], (plan::PlanHostTarget{"h1", "web-1", "web-1.example"}));
        EXPECT_EQ(card.target_hosts[2].host_id, "h3");
    }

    // The host that is also the only target is listed once: no host list at all.
    auto same = pack_for("compare");
    // Both entries carry the id h1, so one host is left, and a single host is not worth a list.
    same.host = host("h1", "web-1");
    same.compare_targets = {host("h1", "web-1")};
    EXPECT_TRUE(plan::extract_command_plans(two_blocks, "c", "r", same)[0].target_hosts.empty());

    // Hosts without an id are never taken for duplicates.
    auto unnamed = pack_for("compare");
    // All three share the label and address but have no id, so three entries must remain:
    // duplicates are found by id, not by label.
    unnamed.host = host(std::nullopt, "a");
    unnamed.compare_targets = {host(std::nullopt, "a"), host(std::nullopt, "a")};
    EXPECT_EQ(plan::extract_command_plans(two_blocks, "c", "r", unnamed)[0].target_hosts.size(), 3u);
}

TEST(PlanExtract, AClockThatFailsGivesTimeZero) {
    // Each reading of this clock returns an error. The cards must still be produced, with 0 as
    // their time, rather than the answer losing its plans.
    const runtime::Clock broken([] { return Result<std::int64_t>(std::unexpected(AppError::database())); });
    const auto cards = plan::extract_command_plans(two_blocks, "c", "r", pack_for("plan"), broken);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].created_at, 0);
    EXPECT_EQ(cards[1].created_at, 0);
}

} // namespace
