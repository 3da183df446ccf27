// The built-in read tools over a chat context, the prompt text of tool results, the invocation
// trace (preview cut, clock, NULLs, database failure) and the chat run's automatic read tools.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/tools/executor.h"
#include "storage/database.h"
#include "support/database.h"

namespace {

using services::ai::memory::MemoryHit;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using services::ai::model::ContextSelection;
using services::ai::tools::executor::ToolResult;
using services::ai::tools::registry::ToolId;
namespace executor = services::ai::tools::executor;

// Only title and body vary, as these are the parts that show up in the formatted text.
MemoryHit executor_hit(std::optional<std::string> title, std::string body) {
    return {.id = "m",
            .scope = "global",
            .scope_id = std::nullopt,
            .title = std::move(title),
            .body = std::move(body),
            .tags = {}};
}

TEST(ReadTools, ScrollbackIsTheRecentOutputEvenWhenEmptyElseTheErrorBlock) {
    struct Case {
        std::optional<std::string> recent;
        std::optional<std::string> error_block;
        std::optional<std::string> expected;
    };
    // The choice rests on whether recent output is present, not on whether it has text: "" with
    // "err" gives "", and only an absent value falls through to the error block.
    const Case cases[] = {
        {"out", "err", "out"},
        {"", "err", ""},
        {std::nullopt, "err", "err"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ContextPack pack{.recent_output = c.recent, .error_block = c.error_block};
        EXPECT_EQ(executor::run_read_tool(ToolId::TerminalReadScrollback, pack), c.expected)
            << c.recent.value_or("(none)") << " / " << c.error_block.value_or("(none)");
    }
}

TEST(ReadTools, SelectionAndMemoryGiveNothingWithoutTheirMaterial) {
    // Missing material gives no value instead of an empty string, so a caller can tell "nothing to
    // say" from "said nothing".
    EXPECT_EQ(executor::run_read_tool(ToolId::TerminalReadSelection, ContextPack{}), std::nullopt);
    EXPECT_EQ(executor::run_read_tool(ToolId::MemorySearch, ContextPack{}), std::nullopt);
    EXPECT_EQ(executor::run_read_tool(ToolId::HostReadMetadata, ContextPack{}), std::nullopt);

    // The texts carry spaces and line breaks at both ends to show which tools trim and which do
    // not.
    const ContextPack pack{
        .memory_hits = {executor_hit("Disk", "  /var fills up \n"), executor_hit(std::nullopt, "\n  use sudo -n \t\n")},
        .selection = ContextSelection{.source = "terminal", .text = " picked \n"}};
    // The selection comes back exactly as picked, while memory bodies below lose the whitespace
    // around them. A hit without a title is headed [Memory].
    EXPECT_EQ(executor::run_read_tool(ToolId::TerminalReadSelection, pack), " picked \n");
    EXPECT_EQ(executor::format_memory_hits(pack.memory_hits),
              (std::vector<std::string>{"[Disk] /var fills up", "[Memory] use sudo -n"}));
    // The same lines joined by a line break, with none after the last.
    EXPECT_EQ(executor::run_read_tool(ToolId::MemorySearch, pack), "[Disk] /var fills up\n[Memory] use sudo -n");
}

TEST(ReadTools, HostMetadataLinesFollowWhatTheHostHas) {
    struct Case {
        ContextHost host;
        std::string expected;
    };
    const Case cases[] = {
        {{}, "label=(unnamed) address=? port=22"},
        {{.label = "web", .address = "10.0.0.5", .port = 22, .tags = {"web", "prod"}},
         "label=web address=10.0.0.5 port=22\ntags=web,prod"},
        {{.label = "db",
          .address = "db.internal",
          .port = 2222,
          .username = "root",
          .group = "data",
          .tags = {"a"},
          .auth_method = "key"},
         "label=db address=db.internal port=2222\nusername=root\ngroup=data\ntags=a\nauth_method=key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(executor::run_read_tool(ToolId::HostReadMetadata, ContextPack{.host = c.host}), c.expected);
}

TEST(ReadTools, ApprovalToolsNeverRun) {
    // Holds material for each of the read tools, so the missing results below come from the tools
    // themselves and not from an empty context.
    const ContextPack full{.host = ContextHost{.label = "web"},
                           .memory_hits = {executor_hit("t", "b")},
                           .selection = ContextSelection{.source = "terminal", .text = "s"},
                           .recent_output = "out"};
    EXPECT_EQ(executor::run_read_tool(ToolId::LogReadTail, full), std::nullopt);
    EXPECT_EQ(executor::run_read_tool(ToolId::TerminalExecuteCommand, full), std::nullopt);
}

TEST(ToolResultsText, HeaderThenEachResultTrimmedUnderItsName) {
    // Without results there is no header either, so nothing is added to the prompt.
    EXPECT_EQ(executor::format_tool_results({}), "");
    EXPECT_EQ(executor::format_tool_results({{"host_read_metadata", " x "}}),
              "\nTool results (auto, read-only):\n\n[host_read_metadata]\nx\n");
    // Only the ends are trimmed; the line break between "two" and "lines" stays. Results keep the
    // order given, and an empty output still gets its name, followed by an empty line.
    EXPECT_EQ(executor::format_tool_results({{"b", "\n two\nlines \n"}, {"a", ""}}),
              "\nTool results (auto, read-only):\n\n[b]\ntwo\nlines\n\n[a]\n\n");
}

// One ai_tool_invocations row as stored.
struct InvocationRow {
    std::string id;
    // The optional members map to columns that may be NULL, which the tests tell apart from an
    // empty string.
    std::optional<std::string> run_id;
    std::optional<std::string> conversation_id;
    std::string tool_name;
    std::string risk_class;
    std::optional<std::string> input_json;
    std::optional<std::string> output_preview;
    // The flag is read as the integer in the column, 1 for true and 0 for false.
    std::int64_t redacted = 0;
    std::int64_t created_at = 0;
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// database, and dropping a table in one does not reach the others.
class ToolInvocationTest : public ::testing::Test {
protected:
    // Fixes the conversation, tool and risk class, and puts the output first because that is what
    // most callers vary. The result is returned unchecked so that failures can be tested too.
    Result<void> record(std::string output, std::optional<std::string> run_id = "r1",
                        std::optional<std::string> input_json = std::nullopt, bool redacted = false) {
        return runtime::block_on(executor::record_tool_invocation(m_db.pool(), std::move(run_id), "c1",
                                                                  "terminal_read_scrollback", "read",
                                                                  std::move(input_json), std::move(output), redacted));
    }

    // Every row, in insertion order.
    std::vector<InvocationRow> rows() {
        // Ordered by rowid because the ids are random and rows written within the same clock value
        // would tie on created_at.
        auto lease = m_db.pool()->acquire().value();
        auto select = lease
                          ->prepare("SELECT id, run_id, conversation_id, tool_name, risk_class, input_json, "
                                    "output_preview, redacted, created_at FROM ai_tool_invocations ORDER BY rowid")
                          .value();
        std::vector<InvocationRow> out;
        while (select.step().value())
            out.push_back({select.column_text(0), select.column_optional_text(1), select.column_optional_text(2),
                           select.column_text(3), select.column_text(4), select.column_optional_text(5),
                           select.column_optional_text(6), select.column_int64(7), select.column_int64(8)});
        return out;
    }

    test_support::TestDatabase m_db;
};

TEST_F(ToolInvocationTest, StoresEveryColumnWithAbsentValuesAsNull) {
    // A fixed clock makes the stored creation time exact.
    m_db.clock().set(1'700'000'000);
    ASSERT_TRUE(runtime::block_on(executor::record_tool_invocation(m_db.pool(), "r1", "c1", "memory_search", "read",
                                                                   R"({"q":"disk"})", "  out\n", true)));
    // The public variant writes to the same table, so its row comes second in the list below.
    ASSERT_TRUE(runtime::block_on(executor::record_tool_invocation_public(
        m_db.pool(), std::nullopt, std::nullopt, "mcp_s__get", "read", std::nullopt, "", false)));

    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    const auto& full = stored[0];
    EXPECT_EQ(full.run_id, "r1");
    EXPECT_EQ(full.conversation_id, "c1");
    EXPECT_EQ(full.tool_name, "memory_search");
    EXPECT_EQ(full.risk_class, "read");
    EXPECT_EQ(full.input_json, R"({"q":"disk"})");
    // The preview is stored untrimmed, unlike the text that format_tool_results makes for the
    // prompt.
    EXPECT_EQ(full.output_preview, "  out\n");
    EXPECT_EQ(full.redacted, 1);
    EXPECT_EQ(full.created_at, 1'700'000'000);
    // A lower-case version-4 UUID, new for each row.
    ASSERT_EQ(full.id.size(), 36u);
    // The text form is 8-4-4-4-12 digits with hyphens, so index 14 (8 + 1 + 4 + 1) is the first
    // digit of the third group, which holds the version. The length is asserted first so that this
    // index exists.
    EXPECT_EQ(full.id[14], '4');
    EXPECT_EQ(full.id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_NE(stored[1].id, full.id);

    const auto& bare = stored[1];
    EXPECT_EQ(bare.run_id, std::nullopt);
    EXPECT_EQ(bare.conversation_id, std::nullopt);
    EXPECT_EQ(bare.input_json, std::nullopt);
    // An empty output is stored as an empty string; only absent values become NULL.
    EXPECT_EQ(bare.output_preview, "");
    EXPECT_EQ(bare.redacted, 0);
}

TEST_F(ToolInvocationTest, PreviewKeepsTwoThousandBytesCutAtACharacterBoundary) {
    // The mark is added after the cut and does not count towards the 2000 bytes, so a shortened
    // preview can take up to 2003 bytes in UTF-8.
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string output;
        std::string preview;
    };
    // The last two cases need a longer step back. 1998 letters, a three-byte € and "b" make 2002
    // bytes; byte 2000 falls inside the €, so the cut moves back to 1998. 1997 letters and a
    // four-byte emoji make 2001, and the cut moves back to 1997.
    const Case cases[] = {
        {std::string(2000, 'a'), std::string(2000, 'a')},
        {std::string(2001, 'a'), std::string(2000, 'a') + ellipsis},
        // Two-byte é ending exactly at byte 2000 stays; one straddling it is left out whole.
        {std::string(1998, 'a') + "\u00e9", std::string(1998, 'a') + "\u00e9"},
        {std::string(1999, 'a') + "\u00e9", std::string(1999, 'a') + ellipsis},
        {std::string(1998, 'a') + "\u20ac" + "b", std::string(1998, 'a') + ellipsis},
        {std::string(1997, 'a') + "\U0001F600", std::string(1997, 'a') + ellipsis},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(record(c.output));
    const auto stored = rows();
    // Stops the test if a row is missing, since the loop pairs rows with cases by index.
    ASSERT_EQ(stored.size(), std::size(cases));
    for (std::size_t index = 0; index < stored.size(); ++index)
        EXPECT_EQ(stored[index].output_preview, cases[index].preview) << "case " << index;
}

TEST_F(ToolInvocationTest, ClockFailureStoresZeroAndDatabaseFailureIsReturned) {
    // A clock that cannot be read does not stop the recording: the row is still written, with 0 as
    // its time.
    m_db.clock().fail();
    ASSERT_TRUE(record("out"));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].created_at, 0);

    // With the table gone the insert must fail, and the caller gets the error back instead of a
    // silent loss.
    m_db.execute("DROP TABLE ai_tool_invocations");
    const auto failed = record("out");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "DATABASE");
}

// Reuses the database and rows() of the base fixture, so a test can compare what the step returned
// with what it recorded.
class AutoReadToolsTest : public ToolInvocationTest {
protected:
    // Waits for the step to finish before returning, so the pack passed by reference outlives its
    // use.
    Result<std::vector<ToolResult>> run_auto(std::string mode, const ContextPack& pack) {
        return runtime::block_on(executor::run_auto_read_tools(m_db.pool(), "run-1", "conv-1", std::move(mode), pack));
    }
};

TEST_F(AutoReadToolsTest, RunsTheModesReadToolsRecordingEachOneWithSomethingToSay) {
    // The scrollback is present but holds only whitespace. The step drops such a blank result,
    // although run_read_tool by itself gives an empty scrollback back as a value.
    const ContextPack pack{.host = ContextHost{.label = "web"},
                           .memory_hits = {executor_hit("t", " b ")},
                           .selection = ContextSelection{.source = "terminal", .text = " picked \n"},
                           .recent_output = " \n\t ",
                           .redacted = true};
    // fix allows all six: the blank scrollback and both approval tools give no result and no row.
    const auto results = run_auto("fix", pack);
    ASSERT_TRUE(results) << results.error().message;
    EXPECT_EQ(*results, (std::vector<ToolResult>{{"terminal_read_selection", " picked \n"},
                                                 {"host_read_metadata", "label=web address=? port=22"},
                                                 {"memory_search", "[t] b"}}));
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    // Results and rows run in parallel: one row for each result, in the same order, with the same
    // text and the run and conversation ids from run_auto.
    for (std::size_t index = 0; index < stored.size(); ++index) {
        EXPECT_EQ(stored[index].tool_name, (*results)[index].name);
        EXPECT_EQ(stored[index].output_preview, (*results)[index].output);
        EXPECT_EQ(stored[index].run_id, "run-1");
        EXPECT_EQ(stored[index].conversation_id, "conv-1");
        EXPECT_EQ(stored[index].risk_class, "read");
        EXPECT_EQ(stored[index].input_json, std::nullopt);
        // Taken from the redacted flag of the pack, which applies to every tool of the run.
        EXPECT_EQ(stored[index].redacted, 1);
    }

    // The same pack yields only the host metadata here: the mode decides which tools run, even
    // when there is material for others.
    const auto generated = run_auto("generate", pack);
    ASSERT_TRUE(generated);
    EXPECT_EQ(*generated, (std::vector<ToolResult>{{"host_read_metadata", "label=web address=? port=22"}}));
    EXPECT_EQ(run_auto("memory", ContextPack{}).value(), std::vector<ToolResult>{});
    // Three rows from fix, one from generate and none from memory, whose empty pack gave nothing
    // to record.
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(AutoReadToolsTest, AFailedRecordingEndsTheStep) {
    m_db.execute("DROP TABLE ai_tool_invocations");
    // The scrollback has text, so a row must be written; when that fails the whole step returns
    // the error and no results.
    const auto failed = run_auto("ask", ContextPack{.recent_output = "out"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "DATABASE");
    // Nothing to record, nothing to fail.
    EXPECT_TRUE(run_auto("ask", ContextPack{}));
}

} // namespace
