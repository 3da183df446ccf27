// What each chat mode hands the model and takes from its answer, through ai_chat_send: the read
// tools and probes recorded in the invocation trace, the timeline, compare, documentation and MCP
// material, the model's tool rounds, plan cards with their hardening, proposals, and the incident
// report. The echo provider answers with the prompt it was given, so what the prompt holds and
// fences written in the question come back as the answer; the scripted peer answers per call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chat_run_fixture.h"
#include "services/mcp/bridge.h"
#include "storage/models/common.h"
#include "support/mcp_servers.h"
#include "support/needs.h"
#include "support/scripted_mcp_server.h"
#include "support/temp_dir.h"

namespace {

using namespace chat_run_test;
using test_support::error_record;

const char* const web_host = R"({"label":"web","address":"10.0.0.5","port":22,"tags":["web","prod"]})";

class AiChatModesTest : public ChatRunHarness {
protected:
    // AI is off by default in the harness, so it is enabled here and the tests start past that
    // gate.
    AiChatModesTest() { enable(); }

    // The request with the host H, as JSON text.
    static std::string with_host(const std::string& members) {
        // The members must be a non-empty list without a trailing comma, since ",\"stream\"" is
        // appended directly. They must not set stream or host themselves, or the key would occur
        // twice.
        return "{" + members + R"(,"stream":false,"host":)" + web_host + "}";
    }
    json::Record asked(const std::string& request) { return ok("ai_chat_send", R"({"request":)" + request + "}"); }

    // The run's invocation rows as "tool|risk|input|redacted", in order, and their previews.
    std::vector<std::string> invocations(std::string_view run_id) {
        // A NULL input would turn the whole joined text into NULL, so it is replaced by the word
        // NULL. Ordering by rowid gives the order in which the rows were inserted.
        return column("SELECT tool_name || '|' || risk_class || '|' || COALESCE(input_json, 'NULL') || '|' || "
                      "redacted FROM ai_tool_invocations WHERE run_id = ? ORDER BY rowid",
                      run_id);
    }
    std::string preview_of(std::string_view run_id, std::string_view tool) {
        // The query takes one bound value, used for the tool, so the run id is spliced into the
        // text. If a tool ran several times in the run, its earliest row sorts first.
        return scalar("SELECT output_preview FROM ai_tool_invocations WHERE run_id = '" + std::string(run_id) +
                          "' AND tool_name = ? ORDER BY rowid",
                      tool);
    }
    // The SQL must have exactly one placeholder and a first column readable as text. The statement
    // is declared after the lease, so it is destroyed before the connection is given back.
    std::vector<std::string> column(std::string_view sql, std::string_view bound) {
        auto lease = m_db.pool()->acquire().value();
        auto select = lease->prepare(sql).value();
        select.bind(1, bound);
        std::vector<std::string> values;
        while (select.step().value())
            values.push_back(select.column_text(0));
        return values;
    }
    // The tool names of the run's "tool_results_ready" event, or none without one.
    std::vector<std::string> ready_tools(std::string_view run_id) {
        // An event line is its type, a space and the JSON payload. The 19 skipped characters are
        // "tool_results_ready" (18) and that space. A run without the event yields an empty list,
        // which the probe cases use for "no tools".
        for (const auto& line : run_events(run_id))
            if (line.starts_with("tool_results_ready "))
                return nlohmann::json::parse(line.substr(19))["tools"].get<std::vector<std::string>>();
        return {};
    }
    // The space after the type keeps a longer type with the same beginning from matching, and the
    // payload starts right behind it.
    std::vector<std::string> events_named(std::string_view run_id, std::string_view type) {
        std::vector<std::string> payloads;
        for (const auto& line : run_events(run_id))
            if (line.starts_with(std::string(type) + " "))
                payloads.push_back(line.substr(type.size() + 1));
        return payloads;
    }
};

TEST_F(AiChatModesTest, ReadToolsAreRecordedAndPutBeforeTheQuestion) {
    const auto response = asked(with_host(R"("mode":"ask","userMessage":"hello")"));
    const std::string run = response["runId"].get<std::string>();
    // The automatic read takes no input and its output held nothing to redact, hence NULL and 0.
    EXPECT_EQ(invocations(run), std::vector<std::string>{"host_read_metadata|read|NULL|0"});
    EXPECT_EQ(preview_of(run, "host_read_metadata"), "label=web address=10.0.0.5 port=22\ntags=web,prod");
    const auto events = run_events(run);
    // Fatal on purpose, because the next lines index up to the fourth event. Their order shows
    // that the tools ran after the context was built and before a provider was chosen.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[1], R"(context_ready {"layers":["L0:user"],"redacted":false})");
    EXPECT_EQ(events[2], R"(tool_results_ready {"count":1,"tools":["host_read_metadata"]})");
    EXPECT_TRUE(events[3].starts_with("provider_selected ")) << events[3];

    const std::string text = response["assistantText"].get<std::string>();
    const std::size_t tools_at = text.find("\nTool results (auto, read-only):\n\n[host_read_metadata]\nlabel=web");
    ASSERT_NE(tools_at, std::string::npos) << text;
    // The search for the question heading starts from the end, so the results must precede its
    // last occurrence in the prompt.
    EXPECT_LT(tools_at, text.rfind("\nUser question:\n"));

    // A long output is kept to 2,000 bytes, cut before a character that would be split.
    std::string output;
    // "word " has 5 bytes, so the loop stops at exactly 1,995 after 399 rounds.
    while (output.size() < 1995)
        output += "word ";
    // Four letters bring the size to 1,999 and the accented letter takes two bytes in UTF-8,
    // giving 2,001. A cut at 2,000 would fall in the middle of that letter.
    output += "abcd\u00e9";
    ASSERT_EQ(output.size(), 2001u);
    const auto long_output = asked(R"({"mode":"ask","userMessage":"why","stream":false,"recentOutput":)" +
                                   nlohmann::json(output).dump() + "}");
    // The split letter is dropped whole: 1,999 bytes remain, followed by the ellipsis.
    EXPECT_EQ(preview_of(long_output["runId"].get<std::string>(), "terminal_read_scrollback"),
              output.substr(0, 1999) + "\u2026");
}

TEST_F(AiChatModesTest, ProbesFollowTheModeAndTheKind) {
    // An empty tools list means the run records neither a tool_results_ready event nor an
    // invocation row.
    struct Case {
        const char* name;
        std::string request;
        std::vector<std::string> tools;
    };
    // The expected lists are in execution order. The last case shows that the kind is matched by
    // case: "Permission" brings no probe at all, not even the diagnostic_guidance that the other
    // three cases get.
    const Case cases[] = {
        {"explain with a host",
         with_host(R"("mode":"explain","userMessage":"why")"),
         {"host_read_metadata", "weak_permission_scan", "ssh_doctor", "ssh_config_audit", "pubkey_metadata_audit",
          "diagnostic_guidance"}},
        {"fix, dependency",
         R"({"mode":"fix","userMessage":"why","stream":false,"analyzeKind":"dependency",)"
         R"("recentOutput":"E: Unable to locate package foo-bar\n"})",
         {"terminal_read_scrollback", "dependency_conflict_scan", "diagnostic_guidance"}},
        {"analyze, port conflict, no host",
         R"({"mode":"analyze","userMessage":"why","stream":false,"analyzeKind":"port_conflict"})",
         {"diagnostic_guidance", "firewall_advisory", "ssl_certificate_advisory"}},
        {"fix, kind in capitals", R"({"mode":"fix","userMessage":"why","stream":false,"analyzeKind":"Permission"})",
         {}},
    };
    // The request runs once per case and is checked from two sides: the names announced in the
    // event and the number of rows in the trace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = asked(c.request)["runId"].get<std::string>();
        EXPECT_EQ(ready_tools(run), c.tools);
        EXPECT_EQ(invocations(run).size(), c.tools.size());
    }

    const std::string explained = asked(with_host(R"("mode":"explain","userMessage":"why")"))["runId"].get<std::string>();
    // The scan reads attached output, and this request carries none.
    EXPECT_EQ(preview_of(explained, "weak_permission_scan"), "No obvious world-writable paths detected in attached output.");
    // The host record has neither auth method nor username, so placeholders stand in for them, and
    // the known-host line says that no fingerprint is stored. The rows inserted below change that
    // line.
    EXPECT_EQ(preview_of(explained, "ssh_doctor"),
              "Target: 10.0.0.5:22\nAuth method (metadata): unknown\nUsername: ?\nKnown-host trust: no stored "
              "fingerprint for this address yet.\nSymptoms to check: host key mismatch, wrong port, firewall, or "
              "key-based auth failure.");
    EXPECT_EQ(preview_of(explained, "pubkey_metadata_audit"), "No imported keys in Harbrek key manager.");

    const std::string fixed =
        asked(R"({"mode":"fix","userMessage":"why","stream":false,"analyzeKind":"dependency",)"
              R"("recentOutput":"E: Unable to locate package foo-bar\n"})")["runId"]
            .get<std::string>();
    EXPECT_TRUE(preview_of(fixed, "dependency_conflict_scan")
                    .starts_with("Dependency conflicts detected in scrollback (package names extracted):\n- foo-bar\n"
                                 "- to\n"));

    // Stored server keys and an ssh command in the scrollback reach the doctor and the audit.
    for (int i = 0; i < 7; ++i)
        m_db.execute("INSERT INTO known_hosts (id, address, algorithm, fingerprint, key_type, first_seen_at, "
                     "last_seen_at) VALUES ('k" + std::to_string(i) + "', '10.0.0.5:22', 'ssh-ed25519', 'SHA256:f" +
                     std::to_string(i) + "', 'ed25519', 1, 2)");
    // This request spells out the host itself because recentOutput has to be sent along with it.
    const std::string doctored = asked("{" + std::string(R"("mode":"explain","userMessage":"why","stream":false,)") +
                                       R"("recentOutput":"$ ssh web\n","host":)" + web_host + "}")["runId"]
                                     .get<std::string>();
    const std::string doctor = preview_of(doctored, "ssh_doctor");
    EXPECT_NE(doctor.find("Known-host entries: 7\n"), std::string::npos) << doctor;
    // All seven keys are counted, yet the text has just 8 line breaks. The first three lines use 3
    // of them, so the keys cannot each have a line: the list is cut short.
    EXPECT_EQ(std::count(doctor.begin(), doctor.end(), '\n'), 3 + 5) << doctor;
    EXPECT_NE(preview_of(doctored, "ssh_config_audit")
                  .find("- Recent commands mention ssh or permission denied \u2014 verify username, key, and host alias."),
              std::string::npos);
}

TEST_F(AiChatModesTest, TimelineCompareAndDocumentationMaterial) {
    const std::string alone = asked(R"({"mode":"timeline","userMessage":"what happened","stream":false})")["runId"]
                                  .get<std::string>();
    EXPECT_EQ(preview_of(alone, "session_timeline"),
              "No active session \u2014 timeline events require a focused terminal session.");
    // Both events belong to session s1, the one the next request names as focused.
    m_db.execute("INSERT INTO ai_timeline_events (id, session_id, event_type, title, created_at) VALUES "
                 "('t1', 's1', 'note', 'first', 10), ('t2', 's1', 'note', 'second', 20)");
    const std::string focused = asked(R"({"mode":"timeline","userMessage":"what happened","stream":false,)"
                                      R"("session":{"kind":"ssh","sessionId":"s1","title":"web"}})")["runId"]
                                    .get<std::string>();
    // The comparison stops at the opening bracket, leaving the rest of the entry unpinned.
    EXPECT_TRUE(preview_of(focused, "session_timeline").starts_with("Session timeline (s1, 2 events):\n\n- ["));

    // No server has been saved in this test, so the catalogue tool still runs but reports that it
    // has nothing to offer.
    const std::string catalog = asked(R"({"mode":"mcp","userMessage":"tools?","stream":false})")["runId"]
                                    .get<std::string>();
    EXPECT_EQ(preview_of(catalog, "mcp_tool_catalog"), "No allow-listed MCP tools are enabled.");

    // The target differs from the web host in its address, which is what the expected difference
    // line names.
    const std::string target = R"("compareTargets":[{"label":"b","address":"10.0.0.6","tags":[]}])";
    const std::string env = asked(with_host(R"("mode":"compare","userMessage":"diff",)" + target +
                                            R"(,"compareKind":"env")"))["runId"]
                                .get<std::string>();
    // The env kind adds the last two probes, compare_sftp_paths and compare_env_redaction, to the
    // four that a comparison gets without a recognised kind.
    EXPECT_EQ(ready_tools(env), (std::vector<std::string>{"host_read_metadata", "host_metadata_compare",
                                                          "compare_guidance", "compare_probe_commands",
                                                          "compare_sftp_paths", "compare_env_redaction"}));
    EXPECT_NE(preview_of(env, "host_metadata_compare").find("Differences vs Host A:\n- address: 10.0.0.5 vs 10.0.0.6"),
              std::string::npos);
    // "ENV" is not refused; it is treated as an unknown kind and gets just the four common tools
    // and the general guidance.
    const std::string capitals = asked(with_host(R"("mode":"compare","userMessage":"diff",)" + target +
                                                 R"(,"compareKind":"ENV")"))["runId"]
                                     .get<std::string>();
    EXPECT_EQ(ready_tools(capitals), (std::vector<std::string>{"host_read_metadata", "host_metadata_compare",
                                                               "compare_guidance", "compare_probe_commands"}));
    EXPECT_EQ(preview_of(capitals, "compare_guidance"),
              "Server compare: OS, auth method, group/tags, address/port, and username mismatches first.");

    m_db.execute("INSERT INTO ai_runbooks (id, title, body, created_at, updated_at) VALUES "
                 "('r1', 'Restart nginx', 'sudo systemctl restart nginx', 1, 1), "
                 "('r2', 'Rotate logs', 'logrotate -f /etc/logrotate.conf', 1, 2)");
    // With an empty question no documentation matches, but both runbooks are still offered.
    const auto docs = asked(R"({"mode":"search_docs","userMessage":"","stream":false})");
    const std::string text = docs["assistantText"].get<std::string>();
    for (const char* expected : {"No matching Harbrek AI docs found for this query.", "Matching runbooks:",
                                 "Restart nginx", "Rotate logs"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    // The documentation search is announced in the event but leaves no invocation row, so here the
    // two sources differ on purpose, unlike in the probe cases.
    EXPECT_TRUE(invocations(docs["runId"].get<std::string>()).empty());
    EXPECT_EQ(ready_tools(docs["runId"].get<std::string>()), std::vector<std::string>{"docs_search"});
}

TEST_F(AiChatModesTest, TheModelAsksForToolsForAtMostFiveRounds) {
    // The echo provider returns the tool fence with its prompt, so each answer asks for the tool
    // again. Without a limit on rounds this request would not end.
    const auto looped =
        ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"look\n```tool\nhost_read_metadata\n```",)"
                           R"("stream":true,"host":)" + std::string(web_host) + "}}");
    const std::string run = looped["runId"].get<std::string>();
    const auto started = events_named(run, "tool_round_started");
    // Fatal because the loop below indexes all five entries. Rounds are numbered from 1, so round
    // 1 sits at index 0.
    ASSERT_EQ(started.size(), 5u);
    for (int round = 1; round <= 5; ++round)
        EXPECT_EQ(started[round - 1],
                  R"({"count":1,"round":)" + std::to_string(round) + R"(,"tools":["host_read_metadata"]})");
    // One automatic host read before the first answer plus one read in each of the five rounds
    // makes six.
    EXPECT_EQ(invocations(run).size(), 6u);
    EXPECT_NE(looped["assistantText"].get<std::string>().find("Tool round results:"), std::string::npos);
    // Although the request streams and the model is asked repeatedly, one ai:stream event is sent
    // for the whole run.
    EXPECT_EQ(m_events->payloads("ai:stream").size(), 1u);

    const std::string approval = asked(R"({"mode":"ask","userMessage":"```tool\nlog_read_tail\n```","stream":false})")
                                     ["runId"]
                                         .get<std::string>();
    // The echoed answer would ask for log_read_tail again, but a round that produced no result
    // ends the loop after one start. The completed event reports count 0 with no tools.
    EXPECT_EQ(events_named(approval, "tool_round_started").size(), 1u);
    EXPECT_EQ(events_named(approval, "tool_round_completed"),
              std::vector<std::string>{R"({"count":0,"round":1,"tools":[]})"});

    // A bare "mcp_" prefix with no server or tool fails the whole request instead of being
    // skipped. The client's own run id is sent so that the run can be found afterwards.
    EXPECT_EQ(rejected("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"```tool\nmcp_\n```",)"
                                       R"("stream":false,"clientRunId":"bad-mcp"}})"),
              error_record("VALIDATION", "Invalid MCP tool name."));
    // The run row already existed when the name was rejected, so it must be closed as failed and
    // not left open.
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", "bad-mcp"), "failed");
    // The failure goes back to the caller as the command's error, and no ai:error event repeats
    // it.
    EXPECT_TRUE(m_events->payloads("ai:error").empty());
}

TEST_F(AiChatModesTest, AToolRoundAsksTheSameProviderAgainWithTheResults) {
    // The first answer asks for a tool and the second holds no fence, so exactly two requests are
    // expected.
    ScriptedHttpPeer peer(script({whole_answer("```tool\nhost_read_metadata\n```"), whole_answer("done")}));
    use_peer(peer);
    const auto response = asked(with_host(R"("mode":"ask","userMessage":"check")"));
    EXPECT_EQ(response["assistantText"], "done");
    // This stops the peer, so it has to come after the chat call has returned.
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto body = nlohmann::json::parse(requests[1].body);
    const std::string prompt = body["messages"].back()["content"].get<std::string>();
    // The \\n inside the tool fence is a literal backslash and n in the prompt, unlike the real
    // line breaks at the start of the text.
    EXPECT_TRUE(prompt.ends_with("\n\nContinue analysis using the tool results above. Request more read tools with "
                                 "```tool\\nname\\n``` if needed, or propose shell commands in separate bash fenced "
                                 "blocks."))
        << prompt;
    EXPECT_NE(prompt.find("Tool round results:\n\n[host_read_metadata]\nlabel=web"), std::string::npos);
    // The follow-up round must stay on the model that the first request used.
    EXPECT_EQ(body["model"], nlohmann::json::parse(requests[0].body)["model"]);
}

TEST_F(AiChatModesTest, CardsAreHardenedAnnouncedAndWaitForApproval) {
    // The echo provider hands the bash fence back as the model's answer, from which the card is
    // made.
    const auto destructive = asked(R"({"mode":"ask","userMessage":"```bash\nrm -rf /\n```","stream":false})");
    ASSERT_EQ(destructive["plans"].size(), 1u);
    const auto& card = destructive["plans"][0];
    EXPECT_EQ(card["action"]["risk"], "destructive");
    // nlohmann::json keeps object keys sorted, so the dump is stable whatever order they are
    // written in here. The target is null because the request names no host or session.
    const nlohmann::json announced = {{"count", 1},
                                      {"plans",
                                       {{{"id", card["id"].get<std::string>()},
                                         {"risk", "destructive"},
                                         {"summary", card["action"]["summary"].get<std::string>()},
                                         {"target", nullptr}}}}};
    EXPECT_EQ(events_named(destructive["runId"].get<std::string>(), "approval_requested"),
              std::vector<std::string>{announced.dump()});
    // The command is the very one on the card; the missing approval alone must stop it.
    EXPECT_EQ(rejected("ai_plan_execute", nlohmann::json{{"planId", card["id"].get<std::string>()},
                                                         {"sessionId", "s1"},
                                                         {"sessionKind", "local"},
                                                         {"command", "rm -rf /"}}
                                              .dump()),
              error_record("FORBIDDEN", "Approve this plan card before running it."));

    // A saved MCP server (never started: cards only read its record).
    m_db.execute("INSERT INTO mcp_servers (id, name, command, enabled, allow_all_tools, created_at, updated_at) "
                 "VALUES ('files1', 'files', '/nonexistent/mcp', 1, 1, 1, 1)");
    struct McpCase {
        const char* name;
        std::string fence;
        std::string arguments; // empty: no card
    };
    // A card's arguments must be a JSON object in compact form, so anything that does not parse
    // becomes {}. The 100,000 open brackets check that very deep input takes the same path instead
    // of exhausting the stack. An unknown server or a reading tool gives no card, shown by empty
    // arguments.
    const McpCase mcp_cases[] = {
        {"object", "```mcp\nmcp_files1__delete_file\n{\n  \"path\": \"/tmp/x\"\n}\n```", R"({"path":"/tmp/x"})"},
        {"not json", "```mcp\nmcp_files1__delete_file\nnot json\n```", "{}"},
        {"deep nesting", "```mcp\nmcp_files1__delete_file\n" + std::string(100'000, '[') + "\n```", "{}"},
        {"unknown server", "```mcp\nmcp_nope__delete_file\n{}\n```", ""},
        {"read tool", "```mcp\nmcp_files1__get_file\n{}\n```", ""},
    };
    for (const auto& c : mcp_cases) {
        SCOPED_TRACE(c.name);
        const auto response = asked(R"({"mode":"mcp","stream":false,"userMessage":)" + nlohmann::json(c.fence).dump() +
                                    "}");
        if (c.arguments.empty()) {
            EXPECT_EQ(response["plans"].size(), 0u);
            continue;
        }
        ASSERT_EQ(response["plans"].size(), 1u);
        const auto& mcp_card = response["plans"][0];
        // The title uses the server's name, files, while the tool name in the fence carries its
        // id, files1.
        EXPECT_EQ(mcp_card["title"], "MCP: delete_file on files");
        EXPECT_EQ(mcp_card["action"]["risk"], "mutate");
        EXPECT_EQ(json::write(mcp_card["action"]["reasons"]),
                  "[\"Mutating MCP tool \u2014 requires explicit approval.\",\"Server: files\"]");
        EXPECT_EQ(mcp_card["mcpArgumentsJson"], c.arguments);
        // The command shown on the card is the same argument text that is kept for the call, so
        // what the user approves is what is stored.
        EXPECT_EQ(mcp_card["action"]["command"], c.arguments);
    }

    // A command holding a secret is destructive, with the reason said once.
    ScriptedHttpPeer peer(script({whole_answer("```bash\necho password=hunter22\n```")}));
    // From here on the peer answers instead of the echo provider, so the secret comes from the
    // model's answer and not from the question.
    use_peer(peer);
    const auto secret = asked(R"({"mode":"ask","userMessage":"print it","stream":false})");
    ASSERT_EQ(secret["plans"].size(), 1u);
    EXPECT_EQ(secret["plans"][0]["action"]["risk"], "destructive");
    const std::string reasons = json::write(secret["plans"][0]["action"]["reasons"]);
    const std::string said = "Command may contain secret material \u2014 edit or copy manually.";
    // Equal positions rule out a second occurrence, but they are equal too when the sentence is
    // missing, since both searches then return npos. The next check covers that case.
    EXPECT_EQ(reasons.find(said), reasons.rfind(said)) << reasons;
    EXPECT_NE(reasons.find(said), std::string::npos) << reasons;
}

TEST_F(AiChatModesTest, SnippetAndMemoryProposals) {
    // The tail of a request without its mode, closing brace included, so the same content can be
    // sent in two modes.
    const std::string snippet = R"("userMessage":"Name: list\n```bash\nls -la\n```","stream":false})";
    const auto generated = asked(R"({"mode":"generate",)" + snippet);
    EXPECT_EQ(generated["snippetProposal"]["command"], "ls -la");
    // The same fence in ask mode gives no snippet proposal, so the mode decides and not the
    // content.
    EXPECT_EQ(asked(R"({"mode":"ask",)" + snippet)["snippetProposal"], nullptr);

    const auto remembered = asked(R"({"mode":"memory","userMessage":"```memory\nbackups run at 02:00\n```",)"
                                  R"("stream":false})");
    ASSERT_GE(remembered["memoryProposals"].size(), 1u);
    // The request names no host, and the proposal is scoped as global.
    EXPECT_EQ(remembered["memoryProposals"][0]["scope"], "global");
}

TEST_F(AiChatModesTest, AnIncidentReportFollowsTheAnswerOfItsMode) {
    const std::string session = R"("session":{"kind":"ssh","sessionId":"s1","title":"web"})";
    // The report needs both this mode and a session; the end of the test leaves out one at a time.
    const auto reported = asked(R"({"mode":"incident_report","userMessage":"outage","stream":false,)" + session + "}");
    const std::string text = reported["assistantText"].get<std::string>();
    const std::string separator = "\n\n---\n\n## Draft incident report (Markdown)\n\n";
    const std::size_t at = text.find(separator);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(text.substr(at + separator.size()).starts_with("# ")) << text;
    // The final event must carry the same text as the command's answer, report included, or a
    // listener would show a shorter message.
    EXPECT_EQ(nlohmann::json::parse(m_events->payloads("ai:done").back())["assistantText"], text);
    const std::string stored = scalar("SELECT content FROM ai_messages WHERE role = 'assistant' AND "
                                      "conversation_id = ?",
                                      reported["conversationId"].get<std::string>());
    EXPECT_EQ(stored.find(separator), std::string::npos);
    // The stored message is the answer alone, so the report is added on the way out and does not
    // become part of the conversation. Trimming evens out outer whitespace that the reply does not
    // have.
    EXPECT_EQ(text.substr(0, at), std::string(storage::models::trim(stored)));

    // Remembered because the successful run above already sent its own ai:done; the failed run
    // must not add another.
    const std::size_t done_before = m_events->payloads("ai:done").size();
    // A session id of spaces differs from no session at all: here the run fails, whereas a report
    // request without a session simply gets no report.
    EXPECT_EQ(rejected("ai_chat_send", R"({"request":{"mode":"incident_report","userMessage":"outage",)"
                                       R"("stream":false,"clientRunId":"blank-session",)"
                                       R"("session":{"kind":"ssh","sessionId":"   "}}})"),
              error_record("VALIDATION", "session_id is required."));
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", "blank-session"), "failed");
    // The conversation is new and holds two messages, so question and answer were stored before
    // the report failed, and the failure does not remove them.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages m JOIN ai_runs r ON r.conversation_id = m.conversation_id "
                     "WHERE r.id = ?",
                     "blank-session"),
              "2");
    EXPECT_EQ(m_events->payloads("ai:done").size(), done_before);

    // The first request has the mode without a session, the second a session in another mode;
    // neither may get a report.
    for (const std::string& request : {std::string(R"({"mode":"incident_report","userMessage":"x","stream":false})"),
                                      R"({"mode":"timeline","userMessage":"x","stream":false,)" + session + "}"})
        EXPECT_EQ(asked(request)["assistantText"].get<std::string>().find(separator), std::string::npos);
}

// The real MCP server from npm: its allow-listed tools in the catalogue, a read tool the model asks
// for, and tools the gate refuses before any server is started.
class AiChatMcpTest : public AiChatModesTest {
protected:
    void SetUp() override {
        HARBREK_NEEDS(test_support::mcp_servers_installed(),
                      "the MCP test servers in " + (test_support::mcp_servers_folder() / "node_modules").string() +
                          " (scripts/install-deps.sh installs them)");
        // The bridge reads servers from the same database that mcp_servers_create writes to, so a
        // server created in a test is visible to it at once.
        m_app.state.add(std::make_shared<services::mcp::bridge::McpBridge>(m_db.pool(), nullptr));
    }

    std::string create_server(nlohmann::json input) {
        return ok("mcp_servers_create", nlohmann::json{{"input", std::move(input)}}.dump())["id"].get<std::string>();
    }
    // The args list holds two strings. nlohmann::json turns that into an array, since an object
    // would need every element to be a pair. All tools are allowed, so enabled is what varies
    // between callers.
    std::string everything(const std::string& name, bool enabled) {
        return create_server({{"name", name},
                              {"command", "node"},
                              {"args", {test_support::mcp_everything_entry().string(), "stdio"}},
                              {"enabled", enabled},
                              {"allowAllTools", true}});
    }

    // As a member of the derived class this is destroyed before the harness, and so before the
    // application state that holds the bridge.
    test_support::ReapOrphans m_reaper;
};

TEST_F(AiChatMcpTest, TheCatalogueAndToolRequestsGoThroughTheAllowList) {
    // Three servers cover the ways into the catalogue: one that works, one that is disabled and
    // one whose program does not exist.
    const std::string id = everything("everything", true);
    everything("off", false);
    create_server({{"name", "broken"}, {"command", "/nonexistent/mcp"}, {"enabled", true}, {"allowAllTools", true}});
    const std::string run = asked(R"({"mode":"mcp","userMessage":"tools?","stream":false})")["runId"].get<std::string>();
    const std::string catalog = preview_of(run, "mcp_tool_catalog");
    EXPECT_TRUE(catalog.starts_with("Allow-listed MCP tools:\n")) << catalog;
    // A tool is requested as mcp_, the server's id, two underscores and the tool's name. The
    // server's display name appears just in the parentheses.
    EXPECT_NE(catalog.find("- get-env (everything) \u2014 request with ```tool\\nmcp_" + id + "__get-env\\n```"),
              std::string::npos)
        << catalog;
    EXPECT_EQ(catalog.find("(off)"), std::string::npos);
    EXPECT_EQ(catalog.find("(broken)"), std::string::npos);
    // A server that cannot be started costs its own entries but does not fail the run.
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", run), "completed");

    // A server that leaves a mark when it is started: refused tools must not start it.
    test_support::TempDir marks;
    const std::filesystem::path mark = marks.path() / "started";
    // Created after the catalogue run, which asks enabled servers for their tools and would have
    // left the mark already. The shell touches the file before it becomes the real server, so even
    // a start that fails later is noticed.
    const std::string marked = create_server(
        {{"name", "marked"},
         {"command", "/bin/sh"},
         {"args", {"-c", "touch '" + mark.string() + "'; exec node '" + test_support::mcp_everything_entry().string() +
                             "' stdio"}},
         {"enabled", true},
         {"allowAllTools", true}});
    // One answer asks for three tools: one that may run, and two on the marked server that must be
    // refused.
    ScriptedHttpPeer peer(script({whole_answer("```tool\nmcp_" + id + "__get-env\n```\n```tool\nmcp_" + marked +
                                               "__toggle-simulated-logging\n```\n```tool\nmcp_" + marked +
                                               "__delete_list\n```"),
                                  whole_answer("done")}));
    use_peer(peer);
    const std::string asked_run = asked(R"({"mode":"ask","userMessage":"env?","stream":false})")["runId"]
                                      .get<std::string>();
    const auto rows = invocations(asked_run);
    // The tool's output is the environment of the machine running the test, which may or may not
    // hold something to redact. Either flag is accepted, but the two counts together must show
    // exactly one row.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "mcp_" + id + "__get-env|read|NULL|0") +
                  std::count(rows.begin(), rows.end(), "mcp_" + id + "__get-env|read|NULL|1"),
              1)
        << ::testing::PrintToString(rows);
    // The refused tools are missing from both the count and the names, so the model is told about
    // the one result alone.
    EXPECT_EQ(events_named(asked_run, "tool_round_completed"),
              std::vector<std::string>{R"({"count":1,"round":1,"tools":["mcp_)" + id + R"(__get-env"]})"});
    EXPECT_FALSE(preview_of(asked_run, "mcp_" + id + "__get-env").empty());
    // Refusal has to happen on the tool's name, before the server is launched to ask about it.
    EXPECT_FALSE(std::filesystem::exists(mark));
}

} // namespace
