// JSON forms of the local terminal records.
#include "services/local_pty/local_pty_model.h"

#include <string_view>

#include "json/json.h"

namespace {

std::string_view status_name(services::local_pty::LocalPtyStatus status) {
    using services::local_pty::LocalPtyStatus;
    switch (status) {
    case LocalPtyStatus::Starting:
        return "starting";
    case LocalPtyStatus::Running:
        return "running";
    case LocalPtyStatus::Exited:
        return "exited";
    case LocalPtyStatus::Failed:
        return "failed";
    }
    return "failed";
}

} // namespace

json::Record json::Codec<services::local_pty::LocalPtyStatus>::encode(services::local_pty::LocalPtyStatus status) {
    return std::string(status_name(status));
}

std::expected<services::local_pty::OpenLocalPtyRequest, json::Error>
json::Codec<services::local_pty::OpenLocalPtyRequest>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "OpenLocalPtyRequest");
    services::local_pty::OpenLocalPtyRequest request;
    reader.field("cols", request.cols);
    reader.field("rows", request.rows);
    reader.optional_field("shell", request.shell);
    return reader.finish(std::move(request));
}

json::Record json::Codec<services::local_pty::LocalPtyInfo>::encode(const services::local_pty::LocalPtyInfo& info) {
    json::Record out = json::Record::object();
    out["id"] = info.id;
    out["title"] = info.title;
    out["shell"] = info.shell;
    out["status"] = json::encode(info.status);
    out["cols"] = info.cols;
    out["rows"] = info.rows;
    return out;
}

json::Record
json::Codec<services::local_pty::LocalDataEvent>::encode(const services::local_pty::LocalDataEvent& event) {
    json::Record out = json::Record::object();
    out["sessionId"] = event.session_id;
    out["data"] = event.data;
    return out;
}

json::Record
json::Codec<services::local_pty::LocalStatusEvent>::encode(const services::local_pty::LocalStatusEvent& event) {
    json::Record out = json::Record::object();
    out["sessionId"] = event.session_id;
    out["status"] = json::encode(event.status);
    return out;
}

json::Record
json::Codec<services::local_pty::LocalErrorEvent>::encode(const services::local_pty::LocalErrorEvent& event) {
    json::Record out = json::Record::object();
    out["sessionId"] = event.session_id;
    out["message"] = event.message;
    return out;
}

json::Record
json::Codec<services::local_pty::LocalRemovedEvent>::encode(const services::local_pty::LocalRemovedEvent& event) {
    json::Record out = json::Record::object();
    out["sessionId"] = event.session_id;
    return out;
}
