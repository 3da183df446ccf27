// Reading the chat request and its context records.
#include "services/ai/model/model.h"

#include "services/ai/model/model_json.h"

namespace {

// A list whose key may be absent or null (both the empty list); its elements may not be null.
template <class T> void model_null_as_empty(json::ObjectReader& reader, std::string_view key, std::vector<T>& out) {
    // The outer optional stands for the missing list. The elements are plain T, which leaves a
    // null element no value to become.
    std::optional<std::vector<T>> found;
    reader.defaulted_field(key, found);
    // An unset result turns into the empty list, so callers need not tell an absent key, a null
    // and [] apart.
    out = std::move(found).value_or(std::vector<T>{});
}

} // namespace

json::Decoded<services::ai::model::ContextHost>
json::Codec<services::ai::model::ContextHost>::decode(const json::Value& value) {
    // The results of the single reads are not checked here; the outcome for the whole record comes
    // from finish.
    json::ObjectReader reader(value, "ContextHost");
    services::ai::model::ContextHost host;
    reader.optional_field("hostId", host.host_id);
    reader.optional_field("label", host.label);
    reader.optional_field("address", host.address);
    reader.optional_field("port", host.port);
    reader.optional_field("username", host.username);
    reader.optional_field("group", host.group);
    // Read between "group" and "authMethod" to keep the key order that ContextHost documents.
    model_null_as_empty(reader, "tags", host.tags);
    reader.optional_field("authMethod", host.auth_method);
    return reader.finish(std::move(host));
}

json::Decoded<services::ai::model::ChatRequest>
json::Codec<services::ai::model::ChatRequest>::decode(const json::Value& value) {
    // The order of the reads is part of the format, because the array form has no keys: "mode" is
    // the first value and "stream" the nineteenth. A new field inserted in the middle would shift
    // every value after it.
    json::ObjectReader reader(value, "ChatRequest");
    services::ai::model::ChatRequest request;
    reader.field("mode", request.mode);
    reader.field("userMessage", request.user_message);
    reader.optional_field("host", request.host);
    reader.optional_field("session", request.session);
    reader.optional_field("selection", request.selection);
    reader.optional_field("recentOutput", request.recent_output);
    reader.optional_field("provider", request.provider);
    reader.optional_field("model", request.model);
    reader.optional_field("generateKind", request.generate_kind);
    reader.optional_field("analyzeKind", request.analyze_kind);
    reader.optional_field("conversationId", request.conversation_id);
    reader.optional_field("planFollowUp", request.plan_follow_up);
    reader.optional_field("executedCommand", request.executed_command);
    reader.optional_field("compareKind", request.compare_kind);
    // Each element goes through the ContextHost decoder above, so a target's own "tags" may be
    // absent or null too.
    model_null_as_empty(reader, "compareTargets", request.compare_targets);
    reader.optional_field("expandGroupId", request.expand_group_id);
    reader.optional_field("expandTag", request.expand_tag);
    reader.optional_field("includeHostNotes", request.include_host_notes);
    // Required although it follows many optional fields, and the last value that the shortest
    // array form, of 19, must hold.
    reader.field("stream", request.stream);
    // The last three may be left off the array form.
    reader.defaulted_field("clientRunId", request.client_run_id);
    reader.defaulted_field("workspaceId", request.workspace_id);
    reader.defaulted_field("deployProfileId", request.deploy_profile_id);
    // The request is moved into the result, so it must not be used after this.
    return reader.finish(std::move(request));
}
