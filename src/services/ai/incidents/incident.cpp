// The incident report: three reads one after another (timeline, conversation, audit trail), then
// the document.
#include "services/ai/incidents/incident.h"

#include <utility>
#include <vector>

#include "services/ai/store/store_audit.h"
#include "services/ai/store/store_conversations.h"
#include "services/ai/incidents/timeline.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "json/json.h"
#include "json/utf8.h"

namespace services::ai::incident {

namespace {

// Ends every report, whatever the sections before it held. The text begins with its own heading,
// so the code that appends it must leave a blank line before it.
constexpr std::string_view rca_checklist = "## RCA checklist\n\n"
                                           "- [ ] Confirm first failure signal in timeline\n"
                                           "- [ ] Validate hypothesis with read-only probes\n"
                                           "- [ ] Document customer/user impact\n"
                                           "- [ ] Capture remediation and prevention items\n";

// The first answers of the assistant in the conversation, each cut to its first characters, as an
// "## AI analysis excerpts" section; empty when there are none or they cannot be read.
runtime::Task<std::string> analysis_excerpts(std::shared_ptr<storage::Pool> pool,
                                             std::optional<std::string> conversation_id) {
    // No conversation was chosen, so the store is not asked and the section is left out.
    if (!conversation_id || storage::models::trim(*conversation_id).empty())
        co_return std::string{};
    auto messages = co_await store::list_messages(std::move(pool), std::move(*conversation_id));
    if (!messages)
        co_return std::string{};
    std::string section;
    std::size_t quoted = 0;
    for (const auto& message : *messages) {
        // Only assistant messages raise the count, so the limit of 3 is on quoted answers;
        // messages of other roles are passed over however many there are.
        if (quoted == report_excerpt_count)
            break;
        if (message.role != "assistant")
            continue;
        // The heading waits for the first quoted answer, which keeps the result empty when the
        // conversation holds none.
        if (quoted == 0)
            section = "\n## AI analysis excerpts\n\n";
        section += std::string(json::first_characters(message.content, report_excerpt_characters));
        // The blank line before the rule matters: in Markdown, "---" directly under a line of text
        // would turn that text into a heading.
        section += "\n\n---\n\n";
        ++quoted;
    }
    co_return section;
}

} // namespace

runtime::Task<Result<IncidentReport>> generate_report(std::shared_ptr<storage::Pool> pool, std::string session_id,
                                                      std::optional<std::string> title,
                                                      std::optional<std::string> conversation_id) {
    // Trimmed once here, so the lookup and the default title use the same id.
    session_id = std::string(storage::models::trim(session_id));
    if (session_id.empty())
        co_return std::unexpected(AppError::validation("session_id is required."));
    auto events = co_await timeline::list_events(pool, session_id, report_event_limit);
    if (!events)
        co_return std::unexpected(std::move(events.error()));

    IncidentReport report;
    report.generated_at = pool->clock().now_or_zero();
    report.event_count = events->size();
    // A blank title counts as none given, and the default with the session id takes its place.
    const auto given_title = storage::models::optional(std::move(title));
    report.title = given_title ? *given_title : "Incident report \u2014 session " + session_id;
    report.markdown = timeline::format_events_markdown(*events, report.title, pool->clock());
    // This answers plain text and no error, so a conversation that cannot be read leaves the
    // report without excerpts but does not fail it.
    auto excerpts = co_await analysis_excerpts(pool, std::move(conversation_id));
    report.markdown += excerpts;

    auto audit = co_await store::list_audit(pool, report_audit_read);
    if (!audit)
        co_return std::unexpected(std::move(audit.error()));
    // Two limits work together: 40 entries are read and at most 20 of those that match are listed.
    // If only 5 of the 40 are plan actions, 5 lines appear; older ones are not searched for.
    std::size_t listed = 0;
    for (const auto& entry : *audit) {
        if (listed == report_audit_listed)
            break;
        // Matches "plan_" anywhere in the action, not just at its start.
        if (entry.action.find("plan_") == std::string::npos)
            continue;
        if (listed == 0)
            report.markdown += "## Approved actions (audit)\n\n";
        // Target and command are optional in an entry; an absent one leaves its place empty and
        // the line is still listed.
        report.markdown += "- **" + entry.action + "** " + entry.target_label.value_or("") + " \u2014 `" +
                           entry.command.value_or("") + "`\n";
        ++listed;
    }
    // Closes the list with a blank line so that the checklist heading stands apart; with nothing
    // listed there is no list to close.
    if (listed > 0)
        report.markdown += "\n";
    report.markdown += rca_checklist;
    co_return report;
}

} // namespace services::ai::incident

json::Record
json::Codec<services::ai::incident::IncidentReport>::encode(const services::ai::incident::IncidentReport& report) {
    // The record keeps insertion order, so the order of these assignments is the key order of the
    // JSON.
    json::Record out = json::Record::object();
    out["title"] = report.title;
    out["markdown"] = report.markdown;
    out["generatedAt"] = report.generated_at;
    out["eventCount"] = report.event_count;
    return out;
}
