// Requests to a running harbrek-driver and their answer lines. The driver's standard output mixes
// answers and events: events are kept in order, and a server-key question among them is accepted
// on the way (that answer carries the string id "accept" and is skipped).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/child_process.h"

namespace driver_test_support {

// Reads one line: an answer is returned; an event is appended to `events` and nothing returned
// (nothing either when no line came within the timeout).
inline std::optional<json::Value> read_driver_line(test_support::ChildProcess& driver, std::vector<json::Value>& events,
                                                   std::chrono::milliseconds timeout) {
    auto line = driver.next_stdout_line(timeout);
    if (!line)
        return std::nullopt;
    auto parsed = json::parse(*line);
    if (!parsed)
        return std::nullopt;
    if (parsed->contains("event")) {
        if ((*parsed)["event"] == "ssh:host-key")
            driver.write_line(json::write(json::Value{{"id", "accept"},
                                                      {"cmd", "ssh_accept_host_key"},
                                                      {"args", {{"sessionId", (*parsed)["payload"]["sessionId"]}}}}));
        events.push_back(*parsed);
        return std::nullopt;
    }
    return *parsed;
}

// Sends one request and returns its answer line, keeping the events that come meanwhile.
inline json::Value call_driver(test_support::ChildProcess& driver, int id, const std::string& command,
                               const json::Value& args, std::vector<json::Value>& events,
                               std::chrono::seconds limit = std::chrono::seconds(30)) {
    driver.write_line(json::write(json::Value{{"id", id}, {"cmd", command}, {"args", args}}));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = read_driver_line(driver, events, std::chrono::seconds(1));
        if (answer && answer->contains("id") && (*answer)["id"] == id)
            return *answer;
    }
    ADD_FAILURE() << "no answer to " << command;
    return json::Value::object();
}

// Whether an event the test accepts (match(name, payload)) was printed, reading further lines every
// `poll` until the timeout.
template <class Match>
bool wait_for_event(test_support::ChildProcess& driver, std::vector<json::Value>& events, Match match,
                    std::chrono::seconds timeout, std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& event : events)
            if (match(event["event"].get<std::string>(), event["payload"]))
                return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)read_driver_line(driver, events, poll);
    }
}

// The same for a caller that has no use for the events.
inline json::Value call_driver(test_support::ChildProcess& driver, int id, const std::string& command,
                               const json::Value& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::vector<json::Value> events;
    return call_driver(driver, id, command, args, events, limit);
}

} // namespace driver_test_support
