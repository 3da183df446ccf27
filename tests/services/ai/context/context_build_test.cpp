// Building the context pack on a migrated database: the layers and the exact preview, the budget,
// host notes, memory with its used stamps, compare targets, the deploy context and the failures
// that end a build.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/context/context.h"
#include "services/ai/knowledge/memory.h"
#include "support/database.h"
#include "support/deploy_rows.h"
#include "support/temp_dir.h"

namespace {

using services::ai::model::ChatRequest;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using services::ai::model::ContextSelection;
using services::ai::store::AiSettings;
using Layers = std::vector<std::string>;

// Closes the preview whenever something was redacted. A blank line goes before it and no line
// break after it, unlike the sections, which end with one.
const std::string redaction_line = "(replaced obvious secrets with [redacted:*] placeholders)";

// Leaves all other fields at their defaults, so a test adds only the part of the request it is
// about.
ChatRequest ask(std::string message) {
    return {.mode = "ask", .user_message = std::move(message)};
}

// The request's host pointing at a saved host.
ContextHost saved_host(std::string id) {
    // The id leads to the saved row, while label and address are the request's own. No group or
    // tags are set, so whatever a build knows of them has to come from the database.
    return {.host_id = std::move(id), .label = "web-1", .address = "10.0.0.1"};
}

class ContextBuildTest : public ::testing::Test {
protected:
    ContextBuildTest() {
        // The database runs on this fixed time, which makes the used stamps of memory entries
        // exact values to compare.
        m_db.clock().set(1'700'000'123);
        m_db.execute("INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES "
                     "('g1', 'Production', 0, 1, 1), ('g2', 'Staging', 1, 1, 1)");
        // The rows differ where the tests need it: h1 has a password in its notes with white space
        // around them, h2 has notes of white space only and h3 has none. The first three share
        // group g1, and h4 is alone in g2. The tags of h1 and h2 differ only in case.
        m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, group_id, tags, notes, "
                     "sort_order, created_at, updated_at) VALUES "
                     "('h1', 'web-1', '10.0.0.1', 22, 'deploy', 'agent', 'g1', '[\"web\"]', "
                     "'  db password: hunter22\n', 0, 1, 1), "
                     "('h2', 'web-2', '10.0.0.2', 2222, 'deploy', 'agent', 'g1', '[\"Web\"]', '   ', 1, 1, 1), "
                     "('h3', 'web-3', '10.0.0.3', 22, 'root', 'password', 'g1', '[]', NULL, 2, 1, 1), "
                     "('h4', 'db-1', '10.0.0.4', 22, 'root', 'password', 'g2', '[\"db\"]', NULL, 3, 1, 1)");
    }

    // For builds that should succeed. ASSERT macros cannot be used in a function that returns a
    // value, so a failure is recorded and an empty pack handed back, which keeps the checks that
    // follow from reading a missing result. Tests of a failing build call the service directly.
    ContextPack build(ChatRequest request, AiSettings settings = AiSettings::defaults()) {
        auto built =
            runtime::block_on(services::ai::context::build(m_db.pool(), std::move(request), std::move(settings)));
        EXPECT_TRUE(built.has_value()) << built.error().message;
        return built.value_or(ContextPack{});
    }

    // Two things have to hold before the stamp is read: the query worked, and the entry exists. No
    // value then means the entry was never used, and a missing entry is told apart by the failed
    // expectation.
    std::optional<std::int64_t> memory_last_used(const std::string& id) {
        auto entry = runtime::block_on(services::ai::memory::get_memory(m_db.pool(), id));
        EXPECT_TRUE(entry.has_value() && entry->has_value());
        return entry && *entry ? (*entry)->last_used_at : std::nullopt;
    }

    test_support::TestDatabase m_db;
};

TEST_F(ContextBuildTest, AQuestionAloneIsOneSectionAndItsRedactionIsCounted) {
    // The trailing spaces are there to be seen: the preview trims the question, while the pack's
    // user_message keeps them.
    const ContextPack plain = build(ask("why is nginx down?  "));
    EXPECT_EQ(plain.included_layers, Layers{"L0:user"});
    EXPECT_EQ(plain.preview, "Mode: ask\nLayers: L0:user\n\n[USER MESSAGE]\nwhy is nginx down?\n");
    EXPECT_EQ(plain.user_message, "why is nginx down?  ");
    EXPECT_FALSE(plain.redacted);
    EXPECT_TRUE(plain.recent_commands.empty());
    EXPECT_FALSE(plain.error_block.has_value());
    EXPECT_TRUE(plain.history.empty());

    const ContextPack secret = build(ask("token=abcdefgh12345"));
    EXPECT_EQ(secret.preview,
              "Mode: ask\nLayers: L0:user\n\n[USER MESSAGE]\n[redacted:secret_assignment]\n\n" + redaction_line);
    // The secret is replaced in the message itself and not only in the preview, so other readers
    // of the pack do not get it either.
    EXPECT_EQ(secret.user_message, "[redacted:secret_assignment]");
    EXPECT_EQ(secret.redaction_count, 1u);
    EXPECT_TRUE(secret.redacted);

    // A blank question has no section, but its layer and its text stay.
    const ContextPack blank = build(ask("  "));
    EXPECT_EQ(blank.included_layers, Layers{"L0:user"});
    EXPECT_EQ(blank.preview, "Mode: ask\nLayers: L0:user\n");
    EXPECT_EQ(blank.user_message, "  ");
}

TEST_F(ContextBuildTest, RecentOutputGivesCommandsAndAnErrorBlockInTheirSections) {
    ChatRequest request = ask("why?");
    // The first line looks like a prompt, so it gives the command "ls -la" without its "$ ". The
    // second becomes the error block.
    request.recent_output = "$ ls -la\nError: disk full on /dev/sda1\n";
    const ContextPack pack = build(request);
    EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:scrollback", "L1:recent_commands", "L1:error_block"}));
    EXPECT_EQ(pack.recent_commands, std::vector<std::string>{"ls -la"});
    EXPECT_EQ(pack.error_block, "Error: disk full on /dev/sda1");
    EXPECT_EQ(pack.recent_output, "$ ls -la\nError: disk full on /dev/sda1\n");
    // The sections do not follow the order of the layers: error block and commands come before the
    // raw output, although its layer is named ahead of theirs.
    EXPECT_EQ(pack.preview, "Mode: ask\nLayers: L0:user, L0:scrollback, L1:recent_commands, L1:error_block\n\n"
                            "[USER MESSAGE]\nwhy?\n\n"
                            "[ERROR BLOCK]\nError: disk full on /dev/sda1\n\n"
                            "[RECENT COMMANDS]\nls -la\n\n"
                            "[RECENT OUTPUT]\n$ ls -la\nError: disk full on /dev/sda1\n");
}

TEST_F(ContextBuildTest, SelectionIsRedactedHeadedByItsUpperCasedSourceAndAnalysedWithoutOutput) {
    ChatRequest request = ask("explain");
    request.mode = "explain";
    // Upper-casing "straße" gives "STRASSE", one letter more, which a conversion letter by letter
    // would miss. Only the heading in the preview changes, and the pack keeps the source as
    // written.
    request.selection = ContextSelection{.source = "straße pane", .text = "$ cat .env\nAPI_KEY=abcdefgh12345678\n"};
    const ContextPack pack = build(request);
    EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:selection", "L1:recent_commands"}));
    ASSERT_TRUE(pack.selection.has_value());
    EXPECT_EQ(pack.selection->source, "straße pane");
    EXPECT_EQ(pack.selection->text, "$ cat .env\n[redacted:secret_assignment]\n");
    // Without recent output the commands are taken from the selection, hence a recent_commands
    // layer with no scrollback layer beside it.
    EXPECT_EQ(pack.recent_commands, std::vector<std::string>{"cat .env"});
    EXPECT_EQ(pack.redaction_count, 1u);
    EXPECT_EQ(pack.preview, "Mode: explain\nLayers: L0:user, L0:selection, L1:recent_commands\n\n"
                            "[USER MESSAGE]\nexplain\n\n"
                            "[SELECTION]\n[STRASSE PANE]\n$ cat .env\n[redacted:secret_assignment]\n\n"
                            "[RECENT COMMANDS]\ncat .env\n\n" +
                                redaction_line);

    // An empty selection still counts and keeps its bracketed source.
    request.selection = ContextSelection{.source = "terminal", .text = ""};
    const ContextPack empty = build(request);
    EXPECT_EQ(empty.included_layers, (Layers{"L0:user", "L0:selection"}));
    EXPECT_NE(empty.preview.find("\n[SELECTION]\n[TERMINAL]\n"), std::string::npos) << empty.preview;

    // With recent output (even an empty one) the selection is not analysed.
    request.selection = ContextSelection{.source = "terminal", .text = "$ uptime"};
    request.recent_output = "";
    // "$ uptime" would give a recent_commands layer if the selection were analysed. The empty
    // output is present, which is enough to prevent that, and it has a scrollback layer of its
    // own.
    EXPECT_EQ(build(request).included_layers, (Layers{"L0:user", "L0:selection", "L0:scrollback"}));
}

TEST_F(ContextBuildTest, SecretsAreCountedPerDetectorAndText) {
    ChatRequest request = ask("token=abcdefgh12345 and secret=zyxwvuts98765");
    // Two assignments in one message count as one, since the same detector found both in the same
    // text. The recent output added next is a second text and brings the count to two.
    EXPECT_EQ(build(request).redaction_count, 1u);
    request.recent_output = "export token=qwertyuiop123\n";
    const ContextPack pack = build(request);
    EXPECT_EQ(pack.redaction_count, 2u);
    // Only the assignment is replaced, and the word before it stays in place.
    EXPECT_EQ(pack.recent_output, "export [redacted:secret_assignment]\n");
}

TEST_F(ContextBuildTest, OnlyRecentOutputGivesWayToTheBudget) {
    // Well under 4,000 but far over 100, so this output survives only if the small budget is
    // raised to the lower limit.
    const std::string threes(3000, '3');
    // 1,400 three-byte characters: 4,200 bytes against a budget of 4,000.
    std::string euros;
    for (int i = 0; i < 1400; ++i)
        euros += "\u20ac";
    struct Case {
        const char* name;
        std::uint32_t budget;
        std::string output;
        // Whether the raw output remains in the pack. It is dropped as a whole or kept as a whole,
        // never cut short.
        bool kept;
    };
    // The euro row has 1,400 characters, which would fit, but 4,200 bytes, which do not. The last
    // row would be too long for 16,000, so keeping it shows that a larger budget is not held down
    // to the default.
    const Case cases[] = {
        {"budget 100 counts as 4000", 100, threes, true},
        {"bytes, not characters", 100, euros, false},
        {"the default budget", 16000, std::string(15000, 'x'), true},
        {"past the default budget", 16000, std::string(20000, 'x'), false},
        {"20000 used as given", 20000, std::string(19000, 'x'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiSettings settings = AiSettings::defaults();
        settings.config.context_char_budget = c.budget;
        ChatRequest request = ask("what failed?");
        // The filler stands between a command and an error line. Both are still found when the
        // output itself is dropped, so the analysis has to read the full text before the budget is
        // applied.
        request.recent_output = "$ make\n" + c.output + "\nfatal: out of memory\n";
        const ContextPack pack = build(request, settings);
        EXPECT_EQ(pack.recent_output.has_value(), c.kept);
        EXPECT_EQ(pack.preview.find("[RECENT OUTPUT]") != std::string::npos, c.kept);
        // The layer and the analysis of the whole output stay either way.
        EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:scrollback", "L1:recent_commands", "L1:error_block"}));
        EXPECT_EQ(pack.error_block, "fatal: out of memory");
    }

    // When dropping the output is not enough, the rest stays over the budget.
    AiSettings small = AiSettings::defaults();
    small.config.context_char_budget = 100;
    // The question alone is over the limit of 4,000. It is still kept in full with its 5,000
    // characters, and so is the command taken from the dropped output.
    ChatRequest request = ask(std::string(5000, 'q'));
    request.recent_output = "$ ls\n";
    const ContextPack over = build(request, small);
    EXPECT_EQ(over.user_message.size(), 5000u);
    EXPECT_FALSE(over.recent_output.has_value());
    EXPECT_NE(over.preview.find("[USER MESSAGE]\n" + std::string(5000, 'q') + "\n\n[RECENT COMMANDS]\nls\n"),
              std::string::npos);
}

TEST_F(ContextBuildTest, HostNotesFollowTheRequestBeforeTheSettings) {
    struct Case {
        const char* name;
        std::string host_id;
        // Three states: true and false decide for this request, and no value leaves the decision
        // to the settings. A plain bool could not tell "refused" from "not said".
        std::optional<bool> request_notes;
        bool settings_notes;
        std::optional<std::string> notes;
    };
    // The saved notes of h1 are "  db password: hunter22" with a line break, and they arrive
    // trimmed and with the password replaced. Blank notes, absent notes and an unknown host all
    // end in no notes, without failing the build.
    const Case cases[] = {
        {"asked by the request", "h1", true, false, "db [redacted:ssh_password]"},
        {"refused by the request over the settings", "h1", false, true, std::nullopt},
        {"from the settings", "h1", std::nullopt, true, "db [redacted:ssh_password]"},
        {"not asked", "h1", std::nullopt, false, std::nullopt},
        {"white space only", "h2", true, false, std::nullopt},
        {"no notes", "h3", true, false, std::nullopt},
        {"unknown host", "gone", true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AiSettings settings = AiSettings::defaults();
        settings.config.include_host_notes = c.settings_notes;
        ChatRequest request = ask("status");
        request.host = saved_host(c.host_id);
        request.include_host_notes = c.request_notes;
        const ContextPack pack = build(request, settings);
        EXPECT_EQ(pack.host_notes, c.notes);
        // Layer and notes have to come and go together, so a layer is never named for notes that
        // were left out.
        const bool layered = std::ranges::find(pack.included_layers, "L0:host_notes") != pack.included_layers.end();
        EXPECT_EQ(layered, c.notes.has_value());
        // The notes hold the only secret in these requests, so the flag follows them exactly.
        EXPECT_EQ(pack.redacted, c.notes.has_value());
        // The host comes back just as the request gave it, even for the id "gone". It is neither
        // filled in from the saved row nor removed when there is none.
        EXPECT_EQ(pack.host, request.host);
    }

    ChatRequest request = ask("status");
    // The tags differ from the saved row on purpose: h1 has only "web" there. The preview shows
    // "web,prod", so the metadata comes from the request and the database supplies only the notes.
    request.host = ContextHost{.host_id = "h1",
                               .label = "web-1",
                               .address = "10.0.0.1",
                               .port = 22,
                               .username = "deploy",
                               .group = "Production",
                               .tags = {"web", "prod"},
                               .auth_method = "agent"};
    request.include_host_notes = true;
    // The metadata has a section but no layer, while the notes have both.
    EXPECT_EQ(build(request).preview,
              "Mode: ask\nLayers: L0:user, L0:host_notes\n\n[USER MESSAGE]\nstatus\n\n"
              "[HOST METADATA]\nlabel=web-1\naddress=10.0.0.1\nport=22\nuser=deploy\ngroup=Production\n"
              "tags=web,prod\nauth_method=agent\n\n"
              "[HOST NOTES]\ndb [redacted:ssh_password]\n\n" +
                  redaction_line);
}

TEST_F(ContextBuildTest, MemoryIsChosenRedactedShownAndStampedUsed) {
    // One entry for each way to match or miss h1: global, its own group, another group and another
    // host. Only the first two may be chosen.
    m_db.execute("INSERT INTO ai_memory (id, scope, scope_id, title, body, created_at, updated_at) VALUES "
                 "('m1', 'global', NULL, NULL, '  nginx logs live in /var/log/nginx  ', 1, 1), "
                 "('m2', 'group', 'g1', 'Deploys', 'deploy with token=abcdefgh12345', 1, 2), "
                 "('m3', 'group', 'g2', NULL, 'other group', 1, 3), "
                 "('m4', 'host', 'h4', NULL, 'other host', 1, 4)");
    ChatRequest request = ask("where are the nginx logs");
    // The request names no group, so m2 can be found only by looking up the group of the saved
    // host h1.
    request.host = saved_host("h1");
    const ContextPack pack = build(request);
    EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:memory"}));
    ASSERT_EQ(pack.memory_hits.size(), 2u);
    EXPECT_EQ(pack.memory_hits[0].id, "m1");
    EXPECT_EQ(pack.memory_hits[1].body, "deploy with [redacted:secret_assignment]");
    EXPECT_EQ(pack.redaction_count, 1u);
    // An entry without a title is headed "[Memory]", and its body is trimmed. The secret in m2 is
    // replaced here as well as in the pack's own entries. The section stands before the host
    // metadata.
    EXPECT_NE(pack.preview.find("\n[MEMORY]\n[Memory] nginx logs live in /var/log/nginx\n"
                                "[Deploys] deploy with [redacted:secret_assignment]\n\n[HOST METADATA]\n"),
              std::string::npos)
        << pack.preview;
    // Both chosen entries carry the fixture's clock time. The entry of the other group was passed
    // over and has to stay unstamped, so a stamp really means that the entry went into a pack.
    EXPECT_EQ(memory_last_used("m1"), 1'700'000'123);
    EXPECT_EQ(memory_last_used("m2"), 1'700'000'123);
    EXPECT_EQ(memory_last_used("m3"), std::nullopt);

    // Without a saved host only the global note is a candidate.
    const ContextPack global_only = build(ask("where are the nginx logs"));
    ASSERT_EQ(global_only.memory_hits.size(), 1u);
    EXPECT_EQ(global_only.memory_hits[0].id, "m1");
}

TEST_F(ContextBuildTest, AnUnreadableMemoryEndsTheBuild) {
    // Memory is read even for a plain question without a host, so the missing table is always met.
    // The build ends with the error and does not carry on without memory, unlike an unknown host
    // or deploy profile, which merely leaves its part out.
    m_db.execute("DROP TABLE ai_memory");
    auto built = runtime::block_on(services::ai::context::build(m_db.pool(), ask("hello"), AiSettings::defaults()));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().code, "DATABASE");
}

TEST_F(ContextBuildTest, CompareTargetsAreResolvedOnceAndExpansionSkipsTheOwnHost) {
    ChatRequest request = ask("compare");
    request.mode = "compare";
    request.host = saved_host("h1");
    // The same host twice, the second time under another label: targets are the same when their
    // ids are, whatever else differs.
    request.compare_targets = {ContextHost{.host_id = "h4"}, ContextHost{.host_id = "h4", .label = "again"}};
    // The spaces have to be trimmed for the group to be found. It holds h1, h2 and h3. The first
    // is the request's own host and is skipped, and the others follow the target named directly.
    request.expand_group_id = " g1 ";
    const ContextPack pack = build(request);
    std::vector<std::string> ids;
    for (const ContextHost& target : pack.compare_targets)
        ids.push_back(target.host_id.value_or(""));
    EXPECT_EQ(ids, (std::vector<std::string>{"h4", "h2", "h3"}));
    // The target was given by id alone, so its group name has to come from the saved rows.
    EXPECT_EQ(pack.compare_targets[0].group, "Staging");
    EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:compare_targets"}));
    // The targets have no section of their own.
    EXPECT_EQ(pack.preview.find("db-1"), std::string::npos);

    // A host whose row does not convert fails the expansion's listing.
    m_db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, tags, sort_order, created_at, "
                 "updated_at) VALUES ('bad', 'bad', '10.0.0.9', 22, 'root', 'agent', '[1]', 9, 1, 1)");
    // Named directly, the unreadable host is just left out and the build succeeds. The group
    // expansion is cleared first, so that this target is the only one to resolve.
    request.compare_targets = {ContextHost{.host_id = "bad"}};
    request.expand_group_id.reset();
    EXPECT_TRUE(build(request).compare_targets.empty());
    // A tag expansion has to list the hosts. The bad row does not even have this tag, yet it fails
    // the listing and with it the whole build.
    request.expand_tag = "web";
    auto built = runtime::block_on(services::ai::context::build(m_db.pool(), request, AiSettings::defaults()));
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().code, "DATABASE");
}

TEST_F(ContextBuildTest, ADeployProfileAddsItsContextToThePreviewOnly) {
    test_support::TempDir folder;
    auto settings = test_support::deploy_profile_settings("h1");
    // The profile points at a real, empty folder that lasts for the whole test. Its path is part
    // of the expected preview.
    settings.local_path = folder.path().string();
    const std::string profile_id = test_support::add_deploy_profile(m_db, settings);
    // The id is needed for the request and for the expected text, so there is no point in going on
    // without one.
    ASSERT_FALSE(profile_id.empty());

    ChatRequest request = ask("ship it?");
    request.deploy_profile_id = profile_id;
    const ContextPack pack = build(request);
    EXPECT_EQ(pack.included_layers, (Layers{"L0:user", "L0:deploy"}));
    // The deploy text has a heading line of its own, which therefore follows the section's
    // "[DEPLOY]".
    EXPECT_EQ(pack.preview, "Mode: ask\nLayers: L0:user, L0:deploy\n\n[USER MESSAGE]\nship it?\n\n[DEPLOY]\n"
                            "DEPLOY CONTEXT\nprofile: Site (" +
                                profile_id + ")\nenvironment: staging\nlocal_path: " + folder.path().string() +
                                "\nremote_path: /r\ndirty: false\n");

    // An unknown profile is no error: the build succeeds, and both layer and section are left out.
    request.deploy_profile_id = "deploy_missing";
    const ContextPack missing = build(request);
    EXPECT_EQ(missing.included_layers, Layers{"L0:user"});
    EXPECT_EQ(missing.preview.find("[DEPLOY]"), std::string::npos);
}

} // namespace
