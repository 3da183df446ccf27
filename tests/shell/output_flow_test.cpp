// OutputFlow: a claimed stream gets at most its window of unacknowledged output, its later events
// wait behind its held output until the page has taken half the window, its producer is paused
// past the limit and resumed once the page catches up; unclaimed streams and events of no stream
// never wait; a terminal that threw its unread output away takes the held output with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/events.h"
#include "shell/output_flow.h"

namespace {

constexpr shell::FlowLimits small_limits{.window_bytes = 100, .producer_limit_bytes = 200, .max_window_bytes = 400};

shell::FlowEvent output(const std::string& stream, std::size_t bytes, const std::string& tag) {
    return {"ssh:data", tag, stream, bytes};
}

shell::FlowEvent status(const std::string& stream, const std::string& tag) {
    return {"ssh:status", tag, stream, 0};
}

// The payloads of what is ready for the page, in order.
std::vector<std::string> taken(shell::OutputFlow& flow) {
    std::vector<std::string> out;
    for (const auto& event : flow.take())
        out.push_back(event.payload_json);
    return out;
}

using Tags = std::vector<std::string>;

TEST(OutputFlowTest, AClaimedStreamGetsItsWindowAndTheRestFollowsAcknowledgementsInOrder) {
    shell::OutputFlow flow(small_limits);
    flow.claim("a");
    EXPECT_TRUE(flow.push(output("a", 60, "a1")));
    EXPECT_FALSE(flow.push(output("a", 30, "a2")));
    // 60 + 30 + 30 would pass the window: held, and the status after it waits too.
    EXPECT_FALSE(flow.push(output("a", 30, "a3")));
    EXPECT_FALSE(flow.push(status("a", "a-status")));
    // Another stream and an event of no stream go at once.
    EXPECT_FALSE(flow.push(output("b", 500, "b1")));
    EXPECT_FALSE(flow.push({"ssh:host-key", "prompt", "", 0}));
    EXPECT_EQ(taken(flow), (Tags{"a1", "a2", "b1", "prompt"}));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 90u);
    EXPECT_EQ(flow.figures("a").held_bytes, 30u);

    // 20 acknowledged leaves 70 outstanding, more than half the window: nothing goes yet, so
    // that a delivery does not carry just the part acknowledged.
    EXPECT_FALSE(flow.acknowledge("a", 20));
    EXPECT_TRUE(taken(flow).empty());
    // At half the window the held output goes, as far as the window allows: 50 + 30.
    EXPECT_TRUE(flow.acknowledge("a", 20));
    EXPECT_EQ(taken(flow), (Tags{"a3", "a-status"}));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 80u);
    // Acknowledging more than is outstanding cannot open the window wider.
    EXPECT_FALSE(flow.acknowledge("a", 1000));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 0u);
}

TEST(OutputFlowTest, OneEventLargerThanTheWindowStillGoesWhenNothingIsOutstanding) {
    shell::OutputFlow flow(small_limits);
    flow.claim("a");
    flow.push(output("a", 150, "big"));
    flow.push(output("a", 1, "next"));
    EXPECT_EQ(taken(flow), (Tags{"big"}));
    flow.acknowledge("a", 150);
    EXPECT_EQ(taken(flow), (Tags{"next"}));
}

TEST(OutputFlowTest, TheProducerIsPausedPastTheLimitAndResumedAtHalfOfIt) {
    shell::OutputFlow flow(small_limits);
    const auto gate = flow.gate("a");
    EXPECT_EQ(flow.gate("a"), gate);
    flow.claim("a");
    flow.push(output("a", 100, "in flight"));
    for (int i = 0; i < 4; ++i)
        flow.push(output("a", 50, "held " + std::to_string(i)));
    EXPECT_FALSE(gate->paused()) << "200 held is the limit, not past it";
    flow.push(output("a", 50, "held 4"));
    EXPECT_TRUE(gate->paused());
    EXPECT_EQ(flow.figures("a").held_bytes, 250u);

    // 100 acknowledged: two go, 150 stay held, still above half the limit.
    flow.acknowledge("a", 100);
    EXPECT_TRUE(gate->paused());
    flow.acknowledge("a", 100);
    EXPECT_EQ(flow.figures("a").held_bytes, 50u);
    EXPECT_FALSE(gate->paused());
    EXPECT_EQ(taken(flow).size(), 5u);
}

TEST(OutputFlowTest, ReleasingAStreamOrReloadingThePageLetsEverythingGo) {
    shell::OutputFlow flow(small_limits);
    const auto gate = flow.gate("a");
    flow.claim("a");
    flow.claim("b");
    for (int i = 0; i < 6; ++i) {
        flow.push(output("a", 60, "a" + std::to_string(i)));
        flow.push(output("b", 60, "b" + std::to_string(i)));
    }
    EXPECT_TRUE(gate->paused());
    EXPECT_EQ(taken(flow), (Tags{"a0", "b0"}));

    EXPECT_TRUE(flow.release("a"));
    EXPECT_EQ(taken(flow), (Tags{"a1", "a2", "a3", "a4", "a5"}));
    EXPECT_FALSE(gate->paused());
    // Unclaimed, its output counts as taken at once.
    flow.push(output("a", 1000, "a6"));
    EXPECT_EQ(taken(flow), (Tags{"a6"}));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 0u);

    EXPECT_TRUE(flow.reset());
    EXPECT_EQ(taken(flow), (Tags{"b1", "b2", "b3", "b4", "b5"}));
    // After a reload the stream is unclaimed until a terminal claims it again.
    flow.push(output("b", 1000, "b6"));
    EXPECT_EQ(taken(flow), (Tags{"b6"}));
}


TEST(OutputFlowTest, DiscardingAStreamsHeldOutputKeepsItsOtherEventsAndResumesItsProducer) {
    shell::OutputFlow flow(small_limits);
    const auto gate = flow.gate("a");
    flow.claim("a");
    flow.claim("b");
    flow.push(output("a", 100, "a0"));
    flow.push(output("a", 150, "a1"));
    flow.push(status("a", "a-status"));
    flow.push(output("a", 100, "a2"));
    flow.push(output("b", 100, "b0"));
    flow.push(output("b", 50, "b1"));
    EXPECT_TRUE(gate->paused());
    EXPECT_EQ(taken(flow), (Tags{"a0", "b0"}));

    // The status was held behind the output: it goes now, the output never does.
    EXPECT_TRUE(flow.discard_held_output("a"));
    EXPECT_EQ(taken(flow), (Tags{"a-status"}));
    EXPECT_FALSE(gate->paused());
    EXPECT_EQ(flow.figures("a").held_bytes, 0u);
    // What the page was handed is still outstanding; later output follows the window as before.
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 100u);
    flow.push(output("a", 50, "a3"));
    EXPECT_TRUE(taken(flow).empty());
    flow.acknowledge("a", 100);
    EXPECT_EQ(taken(flow), (Tags{"a3"}));
    // Other streams keep theirs; an unknown stream has nothing to discard.
    EXPECT_EQ(flow.figures("b").held_bytes, 50u);
    EXPECT_FALSE(flow.discard_held_output("unknown"));
}

TEST(OutputFlowTest, ATerminalsWindowLetsMoreGoWithinTheLimitsAndEndsWithItsClaim) {
    shell::OutputFlow flow(small_limits);
    const auto gate = flow.gate("a");
    flow.claim("a");
    for (int i = 0; i < 10; ++i)
        flow.push(output("a", 50, "a" + std::to_string(i)));
    EXPECT_EQ(taken(flow), (Tags{"a0", "a1"}));
    EXPECT_TRUE(gate->paused()) << "400 held, past the limit of 200";

    // A window of 300 with 100 outstanding: the held output goes up to it at once, and the
    // producer's limit follows the window (600), so the 200 still held no longer pause it.
    EXPECT_TRUE(flow.set_window("a", 300));
    EXPECT_EQ(taken(flow), (Tags{"a2", "a3", "a4", "a5"}));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 300u);
    EXPECT_FALSE(gate->paused());
    // Asked beyond the most allowed: 400. Past half of it outstanding, nothing goes until the
    // terminal catches up.
    EXPECT_FALSE(flow.set_window("a", 10'000));
    EXPECT_TRUE(taken(flow).empty());
    EXPECT_TRUE(flow.acknowledge("a", 100));
    EXPECT_EQ(taken(flow), (Tags{"a6", "a7", "a8", "a9"}));
    EXPECT_EQ(flow.figures("a").unacknowledged_bytes, 400u);
    // Asked below the shell's own window: 100. Later output waits until at most 50 is outstanding.
    EXPECT_FALSE(flow.set_window("a", 1));
    flow.push(output("a", 50, "a10"));
    EXPECT_FALSE(flow.acknowledge("a", 300));
    EXPECT_TRUE(flow.acknowledge("a", 50));
    EXPECT_EQ(taken(flow), (Tags{"a10"}));

    // A new claim (another terminal) starts from the shell's window again.
    flow.set_window("a", 400);
    flow.claim("a");
    for (int i = 11; i < 14; ++i)
        flow.push(output("a", 50, "a" + std::to_string(i)));
    EXPECT_EQ(taken(flow), (Tags{"a11", "a12"}));
    // Unknown or unclaimed streams have no window to change.
    EXPECT_FALSE(flow.set_window("unknown", 400));
    flow.release("a");
    EXPECT_FALSE(flow.set_window("a", 400));
}

} // namespace
