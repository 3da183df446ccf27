// One request to a running harbrek-driver and its answer line, with the server-key questions that
// come meanwhile accepted (their answers carry the string id "accept" and are skipped).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "json/json.h"
#include "support/child_process.h"

namespace driver_test_support {

inline json::Value call_driver(test_support::ChildProcess& driver, int id, const std::string& command,
                               const json::Value& args, std::chrono::seconds limit = std::chrono::seconds(30)) {
    driver.write_line(json::write(json::Value{{"id", id}, {"cmd", command}, {"args", args}}));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = driver.next_stdout_line(std::chrono::seconds(1));
        if (!line)
            continue;
        auto parsed = json::parse(*line);
        if (!parsed)
            continue;
        if (parsed->value("event", "") == "ssh:host-key") {
            json::Value accept{{"id", "accept"},
                               {"cmd", "ssh_accept_host_key"},
                               {"args", {{"sessionId", (*parsed)["payload"]["sessionId"]}}}};
            driver.write_line(json::write(accept));
            continue;
        }
        if (parsed->contains("id") && (*parsed)["id"] == id)
            return *parsed;
    }
    ADD_FAILURE() << "no answer to " << command;
    return json::Value::object();
}

} // namespace driver_test_support
