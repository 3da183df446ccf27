// The order in which the events of a successful deploy run must arrive, checked the same way for
// events recorded in-process and for those harbrek-driver prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace test_support {

// Every event of one run as (name, payload), in the order sent.
using RunEvents = std::vector<std::pair<std::string, json::Value>>;

// "running" with the first step "pending"; per step a "running" update, its outputs, its finished
// update; last the final outcome "success" with the placeholder step; every update but the last
// "running". "" when that holds, else the first event out of place.
inline std::string successful_run_order(const RunEvents& events, const std::vector<std::string>& step_ids) {
    using Entry = std::pair<std::string, json::Value>;
    std::size_t at = 0;
    auto next = [&]() -> const Entry* { return at < events.size() ? &events[at++] : nullptr; };
    auto step = [](const Entry* event) { return event->second.value("step", json::Value::object()); };
    auto is_update = [&](const Entry* event, const char* outcome, const std::string& id, const char* status) {
        return event && event->first == "deploy:run:update" && event->second["outcome"] == outcome &&
               step(event)["id"] == id && step(event)["status"] == status;
    };
    auto shown = [](const Entry* event) { return event ? event->first + " " + json::write(event->second) : "none"; };
    if (step_ids.empty())
        return "no steps";
    if (auto first = next(); !is_update(first, "running", step_ids[0], "pending"))
        return "first event: " + shown(first);
    for (const auto& id : step_ids) {
        if (auto running = next(); !is_update(running, "running", id, "running"))
            return "expected " + id + " running, got " + shown(running);
        auto event = next();
        while (event && event->first == "deploy:run:output" && event->second["stepId"] == id)
            event = next();
        if (!is_update(event, "running", id, "success"))
            return "expected " + id + " finished, got " + shown(event);
    }
    auto last = next();
    if (!last || last->first != "deploy:run:update" || last->second["outcome"] != "success" ||
        step(last)["stepIndex"] != -1 || step(last)["id"] != "")
        return "last event: " + shown(last);
    if (auto extra = next())
        return "after the last: " + shown(extra);
    return "";
}

} // namespace test_support
