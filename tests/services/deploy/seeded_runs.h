// Deploy runs written straight into the tables with fixed ids and times, so that what is read
// back from them can be compared as whole texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/database.h"

namespace deploy_seed {

// Has no index of its own: the place in Run::steps decides it. Unset optional fields are stored as
// NULL, while unset texts are stored as empty strings.
struct Step {
    std::string id;
    std::string kind = "local_exec";
    std::string target = "local";
    std::string summary;
    std::string command;
    std::string risk = "execute";
    std::string status = "success";
    std::optional<std::int64_t> exit_code{};
    std::optional<std::int64_t> duration_ms{};
    std::string stdout_text{};
    std::string stderr_text{};
    std::optional<std::string> error_message{};
};

// The default is a successful deploy with a start time of 0. Its end time stays NULL unless the
// test sets it, even though the outcome says the run is over.
struct Run {
    std::string id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at{};
    std::string outcome = "success";
    std::string kind = "deploy";
    std::optional<std::string> local_revision_at_start{};
    std::optional<std::string> live_revision_after{};
    std::optional<std::string> rollback_of_run_id{};
    std::vector<Step> steps{};
};

// An SQL literal: the text in single quotes with each quote doubled.
inline std::string literal(std::string_view text) {
    // For example, it's becomes 'it''s', which SQL reads back as the same text.
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}
// Needed for plain strings: a std::string converts equally well to a string_view and to an
// optional string, so without this overload such a call would be ambiguous.
inline std::string literal(const std::string& text) {
    return literal(std::string_view(text));
}
// No value gives the bare word NULL, while an empty string gives '' and stays a text.
inline std::string literal(const std::optional<std::string>& text) {
    return text ? literal(std::string_view(*text)) : "NULL";
}
// Numbers are written without quotes, so 3 is stored as a number.
inline std::string literal(const std::optional<std::int64_t>& number) {
    return number ? std::to_string(*number) : "NULL";
}

// Inserts the run of the profile and its steps in the order given.
inline void insert(const test_support::TestDatabase& db, const std::string& profile_id, const Run& run) {
    // The run's row goes in before its steps, which refer to it by run_id. The ids come from the
    // caller and have to be unique in the database.
    db.execute("INSERT INTO deploy_runs (id, profile_id, started_at, finished_at, outcome, local_revision_at_start, "
               "live_revision_after, kind, rollback_of_run_id) VALUES (" +
               literal(run.id) + ", " + literal(profile_id) + ", " + std::to_string(run.started_at) + ", " +
               literal(run.finished_at) + ", " + literal(run.outcome) + ", " + literal(run.local_revision_at_start) +
               ", " + literal(run.live_revision_after) + ", " + literal(run.kind) + ", " +
               literal(run.rollback_of_run_id) + ")");
    // The position in the vector becomes step_index, starting at 0. Reordering the steps of a test
    // therefore changes what is read back.
    for (std::size_t index = 0; index < run.steps.size(); ++index) {
        const Step& step = run.steps[index];
        db.execute("INSERT INTO deploy_run_steps (id, run_id, step_index, kind, target, summary, command, risk, "
                   "status, exit_code, duration_ms, stdout, stderr, error_message) VALUES (" +
                   literal(step.id) + ", " + literal(run.id) + ", " + std::to_string(index) + ", " +
                   literal(step.kind) + ", " + literal(step.target) + ", " + literal(step.summary) + ", " +
                   literal(step.command) + ", " + literal(step.risk) + ", " + literal(step.status) + ", " +
                   literal(step.exit_code) + ", " + literal(step.duration_ms) + ", " + literal(step.stdout_text) +
                   ", " + literal(step.stderr_text) + ", " + literal(step.error_message) + ")");
    }
}

} // namespace deploy_seed
