// Infrastructure memory: the validation and scoring tables, and the retrieval for a chat context on a
// fresh migrated database with controlled edit times (which notes are taken, their order, the
// redaction count and the used stamps).
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "services/ai/knowledge/memory.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

namespace memory = services::ai::memory;

// A secret in the body, the title or a tag is answered with this one text, so the message does not
// tell which field was refused.
constexpr const char* memory_secret_text =
    "Memory appears to contain secret material. Remove keys, tokens, or passwords before saving.";

// The count is of copies, not bytes: 1,333 copies of "€" make 3,999 bytes. Zero copies give an
// empty string.
std::string memory_repeat(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += part;
    return out;
}

// Sets scope and body alone. Title, tags and scope id keep their defaults, and the callers below
// fill in what their case needs.
memory::MemoryInput memory_note(std::string scope, std::string body) {
    memory::MemoryInput input;
    input.scope = std::move(scope);
    input.body = std::move(body);
    return input;
}

// Cases with two faults fix the order of the checks: a blank body and a secret body are both
// reported before an unknown scope. Swapping those checks would change the message for such input.
TEST(MemoryValidationTest, ChecksRunInOrderAndTheFirstFailureIsAnswered) {
    // Two bytes in UTF-8, so a test for ASCII white space would take a body made of these for
    // text.
    const std::string nbsp = "\u00a0";
    const std::string github_token = "ghp_" + memory_repeat("a1B2", 6);
    struct Case {
        const char* name;
        memory::MemoryInput input;
        std::string message; // empty: accepted
    };
    // Scope and body are valid here, so a refusal can come from the title alone.
    auto titled = [](std::string title) {
        auto input = memory_note("host", "restart nginx");
        input.title = std::move(title);
        return input;
    };
    // Works like titled, for the tags.
    auto tagged = [](std::vector<std::string> tags) {
        auto input = memory_note("group", "restart nginx");
        input.tags = std::move(tags);
        return input;
    };
    // The limit counts bytes after trimming and includes 4,000 itself. Nbsp, 4,000 letters, an em
    // space and a newline are 4,006 bytes but trim to 4,000 and pass. 1,333 euro signs are 3,999
    // bytes and pass, 1,500 are 4,500 and fail although they are far fewer than 4,000 characters.
    // The scope is trimmed too, but its case must match: " host " passes and "Global" does not.
    const Case cases[] = {
        {"blank body", memory_note("host", "   \n\t"), "Memory body is required."},
        {"no-break spaces only", memory_note("host", nbsp + nbsp), "Memory body is required."},
        {"blank body before a bad scope", memory_note("hosts", " "), "Memory body is required."},
        {"4,000 bytes", memory_note("host", memory_repeat("a", 4000)), ""},
        {"4,000 bytes inside Unicode space", memory_note("host", nbsp + memory_repeat("a", 4000) + "\u2003\n"), ""},
        {"4,001 bytes", memory_note("host", memory_repeat("a", 4001)), "Memory body must be under 4,000 characters."},
        {"1,500 three-byte characters", memory_note("host", memory_repeat("€", 1500)),
         "Memory body must be under 4,000 characters."},
        {"1,333 three-byte characters", memory_note("host", memory_repeat("€", 1333)), ""},
        {"secret body before a bad scope", memory_note("Hosts", "db password: hunter22"), memory_secret_text},
        {"key in the body", memory_note("global", "key AKIA" + memory_repeat("A", 16)), memory_secret_text},
        {"secret title", titled("token=abcdefgh12"), memory_secret_text},
        {"secret title with spaces around", titled("  token=abcdefgh12  "), memory_secret_text},
        {"harmless title", titled("token rotation"), ""},
        {"secret tag", tagged({"web", github_token}), memory_secret_text},
        {"empty and duplicate tags", tagged({"", "web", "web"}), ""},
        {"scope with spaces", memory_note(" host ", "x"), ""},
        {"group", memory_note("group", "x"), ""},
        {"global", memory_note("global", "x"), ""},
        {"plural scope", memory_note("hosts", "x"), "Memory scope must be host, group, or global."},
        {"capitalised scope", memory_note("Global", "x"), "Memory scope must be host, group, or global."},
        {"empty scope", memory_note("", "x"), "Memory scope must be host, group, or global."},
    };
    for (const auto& [name, input, message] : cases) {
        SCOPED_TRACE(name);
        auto valid = memory::validate_memory_input(input);
        // The message is read after this branch alone, since an accepted input has no error to
        // compare.
        if (message.empty()) {
            EXPECT_TRUE(valid.has_value()) << valid.error().message;
            continue;
        }
        ASSERT_FALSE(valid.has_value());
        EXPECT_EQ(valid.error().code, "VALIDATION");
        EXPECT_EQ(valid.error().message, message);
    }
}

// The first three fields are the same for all scoring cases; the expected scores there vary with
// title, body and tags.
memory::MemoryHit memory_hit(std::optional<std::string> title, std::string body, std::vector<std::string> tags = {}) {
    return {"id", "global", std::nullopt, std::move(title), std::move(body), std::move(tags)};
}

// A note starts at 1. A title that contains the question or is contained in it adds 4, each
// question word found in the body adds 2, and each tag found in the question adds 3. The first
// case is 1 + 4 for "Nginx" + 2 + 2 for "restart" and "nginx" + 3 for "web" = 12.
TEST(MemoryScoringTest, TitleWordsAndTagsAddUp) {
    const std::string question = "restart nginx on web";
    struct Case {
        const char* name;
        memory::MemoryHit hit;
        std::string question;
        // Repeats in the question count again: "nginx NGINX nginx" against the body "nginx" gives
        // 1 + 3 * 2 = 7. "on" and "web" are too short to count as body words, though "web" still
        // counts as a tag. Tags are matched one way, so "webserver" gains nothing from a question
        // with "web". An empty title or tag lies in any question and earns its points.
        std::uint32_t score;
    };
    const Case cases[] = {
        {"title, two body words and a tag", memory_hit("Nginx", "restart nginx now", {"web"}), question, 12},
        {"untitled and unmatched", memory_hit(std::nullopt, "disk layout", {"db"}), question, 1},
        {"empty title is in every question", memory_hit("", "nothing"), question, 5},
        {"title containing the question", memory_hit("Restart NGINX on web servers", "x"), question, 5},
        {"title matching neither way", memory_hit("Apache", "x"), question, 1},
        {"short words never count", memory_hit(std::nullopt, "on web"), question, 1},
        {"every occurrence of a word counts", memory_hit(std::nullopt, "nginx"), "nginx NGINX nginx", 7},
        {"body compared in ASCII lower case", memory_hit(std::nullopt, "RESTART it"), question, 3},
        {"an empty tag adds 3", memory_hit(std::nullopt, "x", {""}), "anything", 4},
        {"duplicate tags count again", memory_hit(std::nullopt, "x", {"WEB", "web"}), question, 7},
        {"a tag not in the question", memory_hit(std::nullopt, "x", {"webserver"}), question, 1},
        {"words split on no-break space", memory_hit(std::nullopt, "nginx"), "restart\u00a0nginx", 3},
        {"non-ASCII letters keep their case", memory_hit("Ärger", "x"), "ärger", 1},
    };
    // score_hit takes the texts as they are and lowers ASCII letters itself; "Ärger" and "ärger"
    // therefore stay different and the note keeps its 1.
    for (const auto& [name, scored, asked, score] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(memory::score_hit(scored, asked), score);
    }
}

// The tests set times through m_now, because notes with equal scores are ordered by their edit
// time, and the stamps of use come from the same clock.
class MemoryRetrievalTest : public ::testing::Test {
protected:
    // The lambda reads m_now whenever the clock is asked, so assigning to m_now later moves the
    // time without installing the clock again.
    MemoryRetrievalTest() { m_db.clock().use([this] { return Result<std::int64_t>(m_now); }); }

    // Stores a note edited at `updated_at`; gives its id.
    std::string add(std::string scope, std::optional<std::string> scope_id, std::string body, std::int64_t updated_at,
                    std::optional<std::string> title = std::nullopt) {
        // Must come before the note is created, as creation takes its times from the clock. The
        // clock stays at this value afterwards.
        m_now = updated_at;
        auto input = memory_note(std::move(scope), std::move(body));
        input.scope_id = std::move(scope_id);
        input.title = std::move(title);
        auto created = runtime::block_on(memory::create_memory(m_db.pool(), std::move(input)));
        EXPECT_TRUE(created.has_value()) << created.error().message;
        // A failed creation is recorded as a test failure above and gives an empty id, so error
        // handling does not read a missing note.
        return created ? created->id : "";
    }

    // Gives the ids in the order of the hits, so one comparison checks both the choice of notes
    // and their ranking.
    std::vector<std::string> retrieve(std::string question, std::optional<std::string> host_id,
                                      std::optional<std::string> group_id) {
        auto hits = runtime::block_on(memory::retrieve_for_context(m_db.pool(), std::move(question), std::move(host_id),
                                                                   std::move(group_id), memory::memory_context_limit));
        EXPECT_TRUE(hits.has_value()) << hits.error().message;
        std::vector<std::string> ids;
        // On failure the loop runs over an empty list, since there is no value to read.
        for (const auto& found : hits.value_or(std::vector<memory::MemoryHit>{}))
            ids.push_back(found.id);
        return ids;
    }

    // Asks the table itself, as the marking gives no result to check. A note not yet used has NULL
    // here and gives nullopt, which differs from a stamp of 0.
    std::optional<std::int64_t> last_used_at(const std::string& id) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare("SELECT last_used_at FROM ai_memory WHERE id = ?").value();
        // SQLite numbers parameters from 1 but result columns from 0, hence the different indexes
        // here and below.
        select.bind(1, id);
        // Requires that the row exists; otherwise a wrong id would look like a note that was not
        // stamped.
        EXPECT_TRUE(select.step().value());
        return select.column_optional_int64(0);
    }

    test_support::TestDatabase m_db;
    // Starting time of the clock, replaced by add and by the tests that check stamps.
    std::int64_t m_now = 1'700'000'000;
};

// The limit is five, and global notes are taken first. The host and group notes are newer and
// would score 1 + 2 + 2 = 5 against 1 for the global ones, yet they are missing: scores rank the
// notes already taken and do not decide which are taken.
TEST_F(MemoryRetrievalTest, SixGlobalNotesGiveTheFiveNewestEditsAndNothingElse) {
    std::vector<std::string> global;
    // Edit times run from 100 to 105, so note 0 is the oldest and the one left out.
    for (int i = 0; i < 6; ++i)
        global.push_back(add("global", std::nullopt, "note " + std::to_string(i), 100 + i));
    add("host", "h1", "restart nginx", 500);
    add("group", "g1", "restart nginx", 500);
    // Equal scores: newest edit first.
    EXPECT_EQ(retrieve("restart nginx", "h1", "g1"),
              (std::vector<std::string>{global[5], global[4], global[3], global[2], global[1]}));
}

// One global note and two group notes leave two of the five places for host notes. The order after
// that depends on a stable sort, since four of the five notes score 1.
TEST_F(MemoryRetrievalTest, HitsAreTakenGlobalGroupHostThenOrderedByScore) {
    const std::string global = add("global", std::nullopt, "fleet rules", 10);
    const std::string group_old = add("group", "g1", "group plain", 20);
    // A note without a scope id belongs to all groups, so it is taken for g1 as well.
    const std::string group_new = add("group", std::nullopt, "group nginx", 30);
    // Newer than the other group notes and also about nginx, so it would lead the result if the
    // group id were not compared.
    add("group", "g2", "other group nginx", 40);
    std::vector<std::string> host;
    // Even notes belong to h1 and odd ones to no particular host. Both kinds are taken for h1, in
    // one sequence by edit time.
    for (int i = 0; i < 5; ++i)
        host.push_back(add("host", i % 2 == 0 ? std::optional<std::string>("h1") : std::nullopt,
                           "host note " + std::to_string(i), 50 + i));
    // The two newest host notes (host[4], host[3]); nginx in a body scores 3, the rest 1 and keep
    // their order of taking: global, group (newest first), host (newest first).
    EXPECT_EQ(retrieve("about nginx", "h1", "g1"),
              (std::vector<std::string>{group_new, global, group_old, host[4], host[3]}));
    // A blank group id lists no group notes.
    EXPECT_EQ(retrieve("about", "h1", ""), (std::vector<std::string>{global, host[4], host[3], host[2], host[1]}));
    // Without a host or group id, notes of those scopes are left out altogether, even those stored
    // without a scope id.
    EXPECT_EQ(retrieve("about", std::nullopt, std::nullopt), (std::vector<std::string>{global}));
}

TEST_F(MemoryRetrievalTest, HitsAreRedactedAndMarkedUsedWithOneStamp) {
    // Stored rows cannot hold secrets through create, so plant them as other writers might.
    m_db.execute("INSERT INTO ai_memory (id, scope, title, body, created_at, updated_at) VALUES "
                 "('m1', 'global', 'password: hunter22', 'token=abcdefgh and password: abcd', 1, 2), "
                 "('m2', 'global', NULL, 'plain note', 1, 1)");
    auto hits = runtime::block_on(memory::retrieve_for_context(m_db.pool(), "q", std::nullopt, std::nullopt,
                                                               memory::memory_context_limit))
                    .value();
    // Both notes score 1 for the question "q", and m1 has the later edit time, so it is hits[0]
    // below.
    ASSERT_EQ(hits.size(), 2u);
    // Body: secret_assignment and ssh_password; title: ssh_password.
    EXPECT_EQ(memory::redact_memory_hits(hits), 3u);
    // Redaction changes the hits in place and replaces just the matched parts, so the word between
    // the two secrets remains.
    EXPECT_EQ(hits[0].body, "[redacted:secret_assignment] and [redacted:ssh_password]");
    EXPECT_EQ(hits[0].title, "[redacted:ssh_password]");
    EXPECT_EQ(hits[1].body, "plain note");
    // A missing title stays missing and does not become an empty one.
    EXPECT_EQ(hits[1].title, std::nullopt);

    // An empty list stamps nothing. That the stamp is still NULL afterwards also shows that
    // retrieving and redacting do not mark a note as used.
    runtime::block_on(memory::mark_hits_used(m_db.pool(), {}));
    EXPECT_EQ(last_used_at("m1"), std::nullopt);
    // A time that appears nowhere else in this test, so the stamps must come from the clock at the
    // moment of marking.
    m_now = 777;
    runtime::block_on(memory::mark_hits_used(m_db.pool(), hits));
    EXPECT_EQ(last_used_at("m1"), 777);
    EXPECT_EQ(last_used_at("m2"), 777);
}

// Marking is not all or nothing: m1 was stamped before the failure and keeps its stamp, m2 is
// refused and m3 is not tried. The call returns normally, so a failed stamp does not reach the
// caller.
TEST_F(MemoryRetrievalTest, AFailingStampEndsTheMarkingQuietly) {
    m_db.execute("INSERT INTO ai_memory (id, scope, body, created_at, updated_at) VALUES "
                 "('m1', 'global', 'a', 1, 1), ('m2', 'global', 'b', 1, 1), ('m3', 'global', 'c', 1, 1)");
    // The trigger fires for updates of last_used_at on m2 alone, so the inserts above and the
    // stamp of m1 are untouched. ABORT undoes the refused statement and not earlier ones.
    m_db.execute("CREATE TRIGGER refuse_m2 BEFORE UPDATE OF last_used_at ON ai_memory WHEN NEW.id = 'm2' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The hits are built by hand to fix their order, with the failing one in the middle. Their
    // body differs from the stored rows, which does not matter because the row is found by its id.
    std::vector<memory::MemoryHit> hits;
    for (const char* id : {"m1", "m2", "m3"})
        hits.push_back({id, "global", std::nullopt, std::nullopt, "x", {}});
    m_now = 900;
    runtime::block_on(memory::mark_hits_used(m_db.pool(), hits));
    EXPECT_EQ(last_used_at("m1"), 900);
    EXPECT_EQ(last_used_at("m2"), std::nullopt);
    EXPECT_EQ(last_used_at("m3"), std::nullopt);
}

} // namespace
