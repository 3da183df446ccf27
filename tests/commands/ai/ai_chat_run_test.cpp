// ai_chat_send, ai_chat_cancel, ai_context_preview and ai_settings_update through the command table:
// the echo provider and an OpenAI-compatible server played by a scripted loopback peer, the rows a
// run leaves, the events the page receives and the text the provider is sent.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chat_run_fixture.h"
#include "support/log_capture.h"

namespace {

using test_support::error_record;

// The same record is expected for a run stopped before it starts and for one stopped in the middle
// of its provider call, so a caller can't tell the two apart by the error.
const std::string run_stopped = error_record("CANCELLED", "AI run was stopped.");

using namespace chat_run_test;

// GoogleTest builds a new fixture object for each TEST_F, which is why the tests below can compare
// whole-table counts and event lists with fixed numbers.
class AiChatRunTest : public ChatRunHarness {};

// There is no enable() call here: the fixture starts with the feature off, and this test relies on
// that.
TEST_F(AiChatRunTest, OffRefusesBeforeAnythingIsWritten) {
    EXPECT_EQ(rejected("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":false}})"),
              error_record("VALIDATION", "Harbrek AI is disabled. Enable it in Settings \u2192 Harbrek AI."));
    // A run normally leaves rows in these four tables, so a zero in each shows that the switch is
    // checked before the first insert.
    for (const char* table : {"ai_conversations", "ai_messages", "ai_runs", "ai_run_events"})
        EXPECT_EQ(row_count(table), "0") << table;
    // The refusal goes back only as the command's result; the page gets no ai:error event for it.
    EXPECT_TRUE(m_events->names().empty());
}

TEST_F(AiChatRunTest, AnEchoRunIsRecordedFromQuestionToAnswer) {
    // The echo provider answers with the prompt it was given, so the answer text doubles as a view
    // of what was sent.
    enable();
    // The capture has to exist before the send, since the line counted at the end of the test is
    // logged during it.
    test_support::LogCapture log;
    // The run id is given with spaces around it; "  run-1  " is trimmed to "run-1", and that form
    // is used in the reply, the events and the rows.
    const auto response =
        ok("ai_chat_send",
           R"({"request":{"mode":"ask","userMessage":"hello","stream":true,"clientRunId":"  run-1  "}})");
    const std::string conversation = response["conversationId"].get<std::string>();
    const std::string text = response["assistantText"].get<std::string>();
    EXPECT_EQ(response["runId"], "run-1");
    EXPECT_EQ(response["provider"], "echo");
    EXPECT_EQ(response["model"], "echo");
    EXPECT_EQ(json::write(response["plans"]), "[]");
    EXPECT_NE(text.find("You asked: Mode: ask\n\nUser question:\nhello"), std::string::npos) << text;

    // Echo has no pieces to pass on, so a streamed run still sends one ai:stream event, and it
    // carries the whole text before ai:done.
    EXPECT_EQ(m_events->names(), (std::vector<std::string>{"ai:stream", "ai:done"}));
    // The comparison is on serialized text, so key order counts: ordered_json keeps runId,
    // conversationId, delta in the order written, where plain nlohmann::json would sort them.
    EXPECT_EQ(m_events->payloads("ai:stream")[0],
              nlohmann::ordered_json({{"runId", "run-1"}, {"conversationId", conversation}, {"delta", text}}).dump());
    // The final event repeats the command's reply exactly, so the page can finish from either one.
    EXPECT_EQ(m_events->payloads("ai:done")[0], json::write(response));

    EXPECT_EQ(scalar("SELECT title || '|' || mode FROM ai_conversations WHERE id = ?", conversation), "hello|ask");
    // The inner query sorts by rowid, so the roles are joined in the order the messages were
    // stored. The 0 after each role means that nothing in that text was replaced.
    EXPECT_EQ(scalar("SELECT group_concat(role || ':' || redacted, ',') FROM "
                     "(SELECT role, redacted FROM ai_messages WHERE conversation_id = ? ORDER BY rowid)",
                     conversation),
              "user:0,assistant:0");
    EXPECT_EQ(scalar("SELECT status || '|' || provider || '|' || model || '|' || conversation_id FROM ai_runs "
                     "WHERE id = ?",
                     "run-1"),
              "completed|echo|echo|" + conversation);
    std::size_t characters = 0;
    // Counts code points, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
    // skipped. An ellipsis, three bytes E2 80 A6, adds 1. The event log is expected to report
    // length in the same unit.
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    const auto events = run_events("run-1");
    // An ASSERT, because the checks below index into the list and would read past its end if
    // events were missing.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], R"(run_started {"mode":"ask","workspaceId":null})");
    EXPECT_EQ(events[1], R"(context_ready {"layers":["L0:user"],"redacted":false})");
    EXPECT_EQ(events[2], R"(provider_selected {"model":"echo","provider":"echo"})");
    EXPECT_EQ(events[3], "assistant_completed {\"characters\":" + std::to_string(characters) + ",\"plans\":0}");
    EXPECT_EQ(events[4], R"(run_completed {"error":null,"status":"completed"})");
    EXPECT_EQ(log.count("ai run complete"), 1u);
}

TEST_F(AiChatRunTest, AConversationCarriesItsThreadAndItsTitle) {
    enable();
    const auto first = ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hello","stream":false}})");
    const std::string conversation = first["conversationId"].get<std::string>();
    // The raw string pieces put a space on each side of the conversation id, so the lookup has to
    // trim it before it can find the first thread.
    const auto second = ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"second","stream":false,)"
                                           R"("conversationId":" )" + conversation + R"( "}})");
    EXPECT_EQ(second["conversationId"], conversation);
    const std::string text = second["assistantText"].get<std::string>();
    // The earlier question and its answer are put into the second prompt. As the provider is echo,
    // they can be read back from the second answer.
    EXPECT_NE(text.find("Conversation thread (recent, truncated):\nuser: hello\nassistant: Harbrek AI echo mode"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("User question:\nsecond\n\n"), std::string::npos) << text;
    // The second message doesn't rename the thread; the title stays that of the first question.
    // Two messages per run make the four rows counted next.
    EXPECT_EQ(scalar("SELECT title FROM ai_conversations WHERE id = ?", conversation), "hello");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM ai_messages WHERE conversation_id = ?", conversation), "4");

    // An unknown conversation id is an error and doesn't start a thread under that id. The two
    // counts that follow are unchanged from before the call.
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"x","stream":false,"conversationId":"nope"}})"),
              error_record("VALIDATION", "Conversation not found \u2014 start a new thread."));
    EXPECT_EQ(row_count("ai_conversations"), "1");
    EXPECT_EQ(row_count("ai_messages"), "4");

    // The mode asked for is kept on the run. The conversation row holds "ask" even when its first
    // message was sent in plan mode.
    const auto plan = ok("ai_chat_send", R"({"request":{"mode":"plan","userMessage":"p","stream":false}})");
    EXPECT_EQ(scalar("SELECT mode FROM ai_conversations WHERE id = ?", plan["conversationId"].get<std::string>()),
              "ask");
    EXPECT_EQ(scalar("SELECT mode FROM ai_runs WHERE id = ?", plan["runId"].get<std::string>()), "plan");

    const std::string seventy(70, 'x');
    // Pairs of message and expected title. The title is the trimmed first line, cut to 64
    // characters: 70 x's give 64 and an ellipsis, while 64 y's followed by a new line fit exactly
    // and get none. A blank message gets the default title. The backslashes are JSON escapes, so
    // the line breaks appear only once the request is parsed.
    const std::pair<std::string, std::string> titles[] = {
        {R"(  first line\r\nsecond)", "first line"},
        {seventy, std::string(64, 'x') + "\u2026"},
        {std::string(64, 'y') + "\\nmore", std::string(64, 'y')},
        {"   ", "New conversation"},
    };
    for (const auto& [message, title] : titles) {
        SCOPED_TRACE(message);
        // No conversationId is given, so each message opens its own thread and gets a title of its
        // own.
        const auto asked = ok("ai_chat_send", R"({"request":{"mode":"ask","stream":false,"userMessage":")" +
                                                  message + "\"}}");
        EXPECT_EQ(scalar("SELECT title FROM ai_conversations WHERE id = ?", asked["conversationId"].get<std::string>()),
                  title);
    }
}

TEST_F(AiChatRunTest, OnlyRedactedTextReachesTheProviderOrTheDatabase) {
    ScriptedHttpPeer peer(script({whole_answer("noted")}));
    use_peer(peer);
    // The two secrets arrive by different routes, one typed in the question and one in the
    // selected terminal text. Each is expected to leave its own kind of placeholder in the
    // request.
    const auto response = ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"my password=hunter22 now",)"
                                             R"("stream":false,"selection":{"source":"terminal",)"
                                             R"("text":"export TOKEN=abcdefgh12345"}}})");
    EXPECT_EQ(response["assistantText"], "noted");
    // The recorded requests are taken by stopping the peer, so this has to come after the last
    // send.
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& body = requests[0].body;
    EXPECT_NE(body.find("[redacted:ssh_password]"), std::string::npos) << body;
    EXPECT_NE(body.find("[redacted:secret_assignment]"), std::string::npos) << body;
    // Finding a placeholder doesn't prove that the original is gone, so the plain values are also
    // searched for, in the request body and in the database files themselves rather than in chosen
    // columns.
    for (const char* secret : {"hunter22", "abcdefgh12345"}) {
        EXPECT_EQ(body.find(secret), std::string::npos) << secret;
        EXPECT_FALSE(m_db.files_hold(secret)) << secret;
    }
    // The flag on the stored question records that something in it was replaced; in the echo test
    // above it is 0.
    EXPECT_EQ(scalar("SELECT redacted FROM ai_messages WHERE role = 'user'"), "1");
}

TEST_F(AiChatRunTest, StreamedPiecesReachThePageInOrder) {
    // The answers are listed in the order of the calls: the streamed one serves the first send,
    // the whole one the second.
    ScriptedHttpPeer peer(script({streamed_answer({"Hel", "lo", " world"}, true), whole_answer("whole")}));
    use_peer(peer);
    const auto streamed = ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":true}})");
    EXPECT_EQ(streamed["assistantText"], "Hello world");
    EXPECT_EQ(streamed["provider"], "openai_compatible");
    EXPECT_EQ(streamed["model"], "local");
    const auto pieces = m_events->payloads("ai:stream");
    // One event per piece, neither merged nor split; joined in order they give the assistantText
    // checked above.
    ASSERT_EQ(pieces.size(), 3u);
    const char* deltas[] = {"Hel", "lo", " world"};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(nlohmann::json::parse(pieces[i])["delta"], deltas[i]);
    EXPECT_EQ(m_events->names().back(), "ai:done");

    ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":false}})");
    // The event list grows over the whole test, so a count still at 3 means that the second run,
    // sent with stream false, added no delta.
    EXPECT_EQ(m_events->payloads("ai:stream").size(), 3u);
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 2u);
    // The request's stream flag also decides what is asked of the server, not just whether events
    // are sent to the page.
    EXPECT_NE(requests[0].body.find(R"("stream":true)"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].body.find(R"("stream":true)"), std::string::npos) << requests[1].body;
}

TEST_F(AiChatRunTest, TheModelOfTheModeIsAskedForOnceTheServerListsIt) {
    const std::string listing = nlohmann::json{{"status", 200},
                                               {"headers", nlohmann::json::array({nlohmann::json::array({"Content-Type", "application/json"})})},
                                               {"pieces", {R"({"data":[{"id":"m-ask"},{"id":"local"}]})"}}}
                                    .dump();
    // Three answers for three requests in order: chat, model listing, chat. That is why the second
    // chat is looked up as requests[2] below.
    ScriptedHttpPeer peer(script({whole_answer("a"), listing, whole_answer("b")}));
    use_peer(peer, R"("modeModels":{"ask":"m-ask"})");
    // The setting already names m-ask for this mode, but the server hasn't listed it yet, so the
    // run falls back to "local".
    EXPECT_EQ(ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"q","stream":false}})")["model"], "local");
    // This call makes m-ask known as available. The next send has the same content as the first,
    // so the listing alone accounts for the changed model.
    ok("ai_provider_list_models", R"({"provider":"openai_compatible"})");
    EXPECT_EQ(ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"q","stream":false}})")["model"], "m-ask");
    const auto requests = peer.stop_and_take_requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].body.find(R"("model":"local")"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[2].body.find(R"("model":"m-ask")"), std::string::npos) << requests[2].body;
}

TEST_F(AiChatRunTest, ACancelStopsTheRunBeforeOrDuringItsProviderCall) {
    enable();
    // A cancel for an id that no run has yet is answered with true and remembered, so the send
    // that later brings this id is refused before a run row is written.
    EXPECT_EQ(json::write(ok("ai_chat_cancel", R"({"runId":"pre-1"})")), "true");
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"hi","stream":false,"clientRunId":"pre-1"}})"),
              run_stopped);
    EXPECT_EQ(row_count("ai_runs"), "0");
    EXPECT_EQ(rejected("ai_chat_cancel", R"({"runId":"  "})"), error_record("VALIDATION", "Run id is required."));

    // The answer gives "Hel" and then stalls, so the run can't finish by itself while the test is
    // waiting to cancel it.
    ScriptedHttpPeer peer(script({streamed_answer({"Hel"}, false, {{"stall", true}, {"report_close", true}, {"length", "none"}})}));
    use_peer(peer);
    // Sent in the background, because this thread has to issue the cancel while the send is still
    // waiting for its answer.
    auto pending = send_later(R"({"mode":"ask","userMessage":"hi","stream":true,"clientRunId":"c-1"})");
    // The first delta proves that the run is inside its provider call. Without this wait the
    // cancel could arrive early and repeat the case tested above.
    ASSERT_TRUE(m_events->wait_for("ai:stream", 1, 10s));
    ok("ai_chat_cancel", R"({"runId":" c-1 "})");
    // Waiting with a limit first keeps the get() below from blocking forever if the cancel doesn't
    // end the run.
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    const auto reply = pending.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(json::write(reply.value), run_stopped);
    // The stop has to reach the connection too; a run that was marked cancelled while its request
    // stayed open would fail here.
    EXPECT_TRUE(peer.wait_closed(5s));
    const auto errors = m_events->payloads("ai:error");
    // The count covers the whole test, so it also shows that the refused pre-1 run sent no
    // ai:error event.
    ASSERT_EQ(errors.size(), 1u);
    const auto error = nlohmann::json::parse(errors[0]);
    EXPECT_EQ(error["runId"], "c-1");
    EXPECT_EQ(error["message"], "AI run was stopped.");
    EXPECT_TRUE(error.contains("conversationId"));
    // Leaves time for a late delta to show up before checking that there is still just the one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_events->payloads("ai:stream").size(), 1u);
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", "c-1"), "cancelled");
    // A cancelled run ends its log with run_finished, where a successful one ends with
    // run_completed.
    EXPECT_EQ(run_events("c-1").back(), R"(run_finished {"error":"AI run was stopped.","status":"cancelled"})");
}

TEST_F(AiChatRunTest, ARepeatedRunIdIsRefusedWithoutTouchingTheFirstRun) {
    // Each answer waits until two requests have arrived.
    ScriptedHttpPeer peer(script({whole_answer("together", {{"barrier", 2}})}));
    use_peer(peer);
    const std::string conflict = error_record("CONFLICT", "An AI run with this identifier already exists.");
    // The barrier holds this run open, so its id belongs to a run still in progress when the
    // repeat arrives.
    auto first = send_later(R"({"mode":"ask","userMessage":"one","stream":false,"clientRunId":"dup"})");
    // Makes sure that "one" has taken the id. Otherwise "two" could get there first and "one"
    // would be the run refused.
    ASSERT_TRUE(peer.wait_request(10s));
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"two","stream":false,"clientRunId":"dup"}})"),
              conflict);
    // This is the second request to reach the peer, so it opens the barrier for both runs. It has
    // to come before first.get(), which would otherwise wait on an answer still held back.
    const auto other = ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"three","stream":false}})");
    EXPECT_EQ(other["assistantText"], "together");
    const auto reply = first.get();
    ASSERT_TRUE(reply.ok) << json::write(reply.value);
    EXPECT_EQ(reply.value["runId"], "dup");

    // Five events is the normal log of one run, so the refused repeat added nothing under the
    // shared id.
    const auto events = run_events("dup");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events.back(), R"(run_completed {"error":null,"status":"completed"})");
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", "dup"), "completed");
    EXPECT_EQ(row_count("ai_runs"), "2");
    // A stop after the end is answered and changes nothing.
    EXPECT_EQ(json::write(ok("ai_chat_cancel", R"({"runId":"dup"})")), "true");
    // The id stays taken after the run has ended. The answer is CONFLICT rather than CANCELLED, so
    // the late stop didn't leave a pending cancel behind either.
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"four","stream":false,"clientRunId":"dup"}})"),
              conflict);
    EXPECT_EQ(run_events("dup").size(), 5u);
    EXPECT_EQ(peer.stop_and_take_requests().size(), 2u);
}

TEST_F(AiChatRunTest, PolicyLocalOnlyAndTheServerAddressDecideWhereARunMayGo) {
    enable();
    // A list that names providers blocks the ones it leaves out, here echo. The empty list set
    // further down puts no limit on them.
    m_db.execute(R"(UPDATE enterprise_org SET allowed_providers_json = '["openai"]')");
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"hi","stream":false,"clientRunId":"p-1"}})"),
              error_record("VALIDATION", "Organization policy blocks provider 'echo'."));
    // Unlike the refusal while the feature is off, a policy refusal comes after the run is
    // recorded, so the row remains with status failed.
    EXPECT_EQ(scalar("SELECT status FROM ai_runs WHERE id = ?", "p-1"), "failed");
    m_db.execute(R"(UPDATE enterprise_org SET allowed_providers_json = '[]')");

    // Production hosts need a local-only provider: judged by the saved host's tags too, whatever
    // tags the request gives.
    m_db.execute("INSERT INTO hosts (id, label, address, username, auth_method, tags, created_at, updated_at) "
                 R"(VALUES ('h-prod', 'db', '10.0.0.9', 'root', 'agent', '["prod"]', 1, 1);)"
                 "UPDATE enterprise_org SET require_local_only_prod = 1");
    const std::string production = error_record(
        "VALIDATION", "Production-tagged hosts require a local-only AI provider per organization policy.");
    // The address isn't on this machine, so the provider doesn't count as local-only. The request
    // gives an empty tag list, which leaves the saved host row as the only source of "prod".
    enable(R"("defaultProvider":"openai_compatible","openaiCompatibleBaseUrl":"http://10.255.255.1/v1")");
    EXPECT_EQ(rejected("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":false,)"
                                       R"("host":{"hostId":"h-prod","label":"db","tags":[]}}})"),
              production);
    // Cleared so that the cases below are decided by the user's own localOnly setting and not by
    // this policy.
    m_db.execute("UPDATE enterprise_org SET require_local_only_prod = 0");
    enable();

    ScriptedHttpPeer peer(script({whole_answer("local answer")}));
    // The same provider is accepted here and refused a few lines down. The difference is the
    // server's address: the peer listens on loopback, the other one doesn't.
    use_peer(peer, R"("localOnly":true)");
    EXPECT_EQ(ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":false}})")["assistantText"],
              "local answer");
    enable(R"("localOnly":true,"defaultProvider":"openai_compatible","openaiCompatibleBaseUrl":"http://10.255.255.1/v1")");
    EXPECT_EQ(rejected("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hi","stream":false}})"),
              error_record("VALIDATION", "Local-only mode is on. Choose a provider that runs on this machine in "
                                         "Settings \u2192 Harbrek AI."));
    EXPECT_EQ(peer.stop_and_take_requests().size(), 1u);

    // A base URL made of spaces counts as not set. The request names the provider itself, so the
    // check applies to the provider of the run, whatever the default is.
    enable(R"("openaiCompatibleBaseUrl":"  ")");
    EXPECT_EQ(rejected("ai_chat_send",
                       R"({"request":{"mode":"ask","userMessage":"hi","stream":false,"provider":"openai_compatible"}})"),
              error_record("VALIDATION", "Set a base URL for the OpenAI-compatible provider."));
    // None of the refusals so far reached a provider, and none was announced to the page. The
    // failed connection below is.
    EXPECT_TRUE(m_events->payloads("ai:error").empty());

    // A port nothing listens on, set without a restart: the connection's failure, also for the page.
    enable(R"("defaultProvider":"openai_compatible","openaiCompatibleBaseUrl":"http://127.0.0.1:9/v1")");
    const auto refused = send(R"({"mode":"ask","userMessage":"hi","stream":false})");
    ASSERT_FALSE(refused.ok);
    // The wording of a connection failure isn't fixed here; it must not be empty and must be the
    // same in the reply and in the event.
    const std::string message = refused.value["message"].get<std::string>();
    EXPECT_FALSE(message.empty());
    const auto errors = m_events->payloads("ai:error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(errors[0])["message"], message);
}

TEST_F(AiChatRunTest, ASessionGivesTheRunItsTargetAndOneTimelineEntry) {
    enable();
    const auto with_session =
        ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"hello","stream":false,)"
                           R"("session":{"kind":"ssh","sessionId":"s1","title":"web"}}})");
    const std::string run = with_session["runId"].get<std::string>();
    EXPECT_EQ(scalar("SELECT target_kind || '|' || target_id FROM ai_runs WHERE id = ?", run), "ssh|s1");
    // COALESCE is needed because joining NULL with || makes the whole SQL result NULL. The
    // session's title serves as the host label, and the entry's title joins the mode and the
    // question.
    EXPECT_EQ(scalar("SELECT event_type || '|' || title || '|' || host_label || '|' || COALESCE(detail, 'none') "
                     "FROM ai_timeline_events WHERE run_id = ?",
                     run),
              "ai_chat|AI ask \u2014 hello|web|none");
    // A local session without a sessionId runs normally but adds no timeline entry, so the count
    // stays at the one from the ssh session.
    ok("ai_chat_send", R"({"request":{"mode":"ask","userMessage":"again","stream":false,)"
                       R"("session":{"kind":"local","title":"shell"}}})");
    EXPECT_EQ(row_count("ai_timeline_events"), "1");
}

TEST_F(AiChatRunTest, ThePreviewShowsWhatWouldBeSentAlsoWhileOff) {
    // Called without enable(), so the preview has to work while sending is refused. It shows the
    // text after redaction, and its last line counts the replacements: one here.
    EXPECT_EQ(json::write(ok("ai_context_preview",
                             R"({"request":{"mode":"ask","userMessage":"token=abcdefgh12345","stream":false}})")),
              nlohmann::json("Mode: ask\nLayers: L0:user\n\n[USER MESSAGE]\n[redacted:secret_assignment]\n\n"
                             "(replaced obvious secrets with [redacted:*] placeholders)\n\n\U0001F512 1 "
                             "secret-like pattern(s) replaced with placeholders.")
                  .dump());
    // One piece of terminal output feeds three layers: the output itself, the command "ls -la"
    // taken from the prompt line, and the error block from the line starting with "Error:".
    const std::string output = ok("ai_context_preview",
                                  R"({"request":{"mode":"ask","userMessage":"why","stream":false,)"
                                  R"("recentOutput":"$ ls -la\nError: disk full on /dev/sda1\n"}})")
                                   .get<std::string>();
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(output.rfind("Mode: ask\nLayers: L0:user, L0:scrollback, L1:recent_commands, L1:error_block\n", 0), 0u)
        << output;
    std::size_t at = 0;
    // Each search starts where the previous section was found, so the order is checked as well. It
    // differs from the order in the Layers line: the error block comes before the commands and the
    // raw output last.
    for (const char* section : {"[USER MESSAGE]", "[ERROR BLOCK]", "[RECENT COMMANDS]\nls -la", "[RECENT OUTPUT]"}) {
        const std::size_t found = output.find(section, at);
        EXPECT_NE(found, std::string::npos) << section << " in " << output;
        // A missing section leaves the position where it was, so the remaining ones are still
        // searched for and reported.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(row_count("ai_runs"), "0");
}

TEST_F(AiChatRunTest, StoredNotesMemoryAndCompareHostsReachThePrompt) {
    // The two hosts differ in address, port and user, which gives the comparison something to
    // list. The note on h1 holds a password, to show that stored text is redacted too.
    m_db.execute("INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('g1', 'prod', 0, 1, 1);"
                 "INSERT INTO hosts (id, label, address, port, username, auth_method, group_id, notes, created_at, "
                 "updated_at) VALUES "
                 "('h1', 'web', '10.0.0.1', 22, 'root', 'agent', 'g1', 'db password: hunter22', 1, 1),"
                 "('h2', 'db', '10.0.0.2', 2222, 'admin', 'agent', 'g1', NULL, 1, 1);"
                 "INSERT INTO ai_memory (id, scope, scope_id, title, body, tags, source, created_at, updated_at) "
                 "VALUES ('n1', 'global', NULL, 'T', 'backups run at 02:00', '[]', 'user', 1, 1)");
    enable();
    // h2 is named twice and is also in group g1, which contains the active host h1 as well. After
    // duplicates and the active host are dropped, one compare host is left: Host B, and no Host C.
    const std::string request = R"({"mode":"ask","userMessage":"compare them","stream":false,"includeHostNotes":true,)"
                                R"("host":{"hostId":"h1","label":"web","address":"10.0.0.1","port":22,"tags":[]},)"
                                R"("compareTargets":[{"hostId":"h2"},{"hostId":"h2"}],"expandGroupId":"g1"})";
    const std::string text = ok("ai_chat_send", R"({"request":)" + request + "}")["assistantText"].get<std::string>();
    for (const char* expected : {"Host notes:\ndb [redacted:ssh_password]", "Infrastructure memory:\n- [T] backups",
                                 "Host A (session/active):", "Host B (compare):",
                                 "Metadata diffs (Host A vs each compare target):"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    EXPECT_EQ(text.find("Host C (compare)"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter22"), std::string::npos);
    // The row was inserted without last_used_at, so a value here shows that using a memory in a
    // run marks it as used.
    EXPECT_NE(scalar("SELECT last_used_at FROM ai_memory WHERE id = 'n1'"), "null");

    // The request says no to host notes while the setting says yes; the request wins, so the
    // preview lists no host_notes layer for h1.
    const std::string off = R"({"mode":"ask","userMessage":"q","stream":false,"includeHostNotes":false,)"
                            R"("host":{"hostId":"h1","tags":[]}})";
    enable(R"("includeHostNotes":true)");
    EXPECT_EQ(ok("ai_context_preview", R"({"request":)" + off + "}").get<std::string>().find("L0:host_notes"),
              std::string::npos);
}

TEST_F(AiChatRunTest, ASettingsUpdateIsMergedNormalizedAndAppliedAtOnce) {
    // Covers three kinds of tidying: a budget of 1000 is raised to the minimum of 4000, the blank
    // model for "ask" is dropped while "fix" stays, and fields left out, such as
    // autoContinueAfterPlan, get their defaults.
    const auto saved = ok("ai_settings_update",
                          R"({"input":{"enabled":true,"localOnly":false,"previewContext":true,)"
                          R"("contextCharBudget":1000,"modeModels":{"ask":"  ","fix":"m1"}}})");
    EXPECT_EQ(saved["defaultProvider"], nullptr);
    EXPECT_EQ(saved["defaultModel"], nullptr);
    EXPECT_EQ(saved["config"]["contextCharBudget"], 4000);
    EXPECT_EQ(json::write(saved["config"]["modeModels"]), R"({"fix":"m1"})");
    EXPECT_EQ(json::write(saved["config"]["providerModels"]), "{}");
    EXPECT_EQ(saved["config"]["autoContinueAfterPlan"], true);
    // Reading the settings back gives the same text as the update's reply, so that reply already
    // shows the normalized values.
    EXPECT_EQ(json::write(ok("ai_settings_get", "{}")), json::write(saved));

    // The budget is left out of this update and stays at 4000. Choosing a provider without a model
    // fills in a default model for it.
    const auto anthropic = ok("ai_settings_update", R"({"input":{"enabled":true,"localOnly":false,)"
                                                    R"("previewContext":true,"defaultProvider":"anthropic"}})");
    EXPECT_EQ(anthropic["defaultModel"], "claude-3-5-haiku-latest");
    EXPECT_EQ(anthropic["config"]["contextCharBudget"], 4000);

    // previewContext is required, and the error names it. The update is refused as a whole: its
    // enabled false isn't applied, as the read below shows.
    const auto missing = call("ai_settings_update", R"({"input":{"enabled":false,"localOnly":false}})");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(json::write(missing.value).find("previewContext"), std::string::npos) << json::write(missing.value);
    EXPECT_EQ(ok("ai_settings_get", "{}")["enabled"], true);
}

} // namespace
