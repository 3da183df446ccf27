// JSON forms of the local terminal records.
#include "services/local_pty/local_pty_model.h"

#include <string_view>

#include "json/json.h"

namespace services::local_pty {

// Converts local terminal records to and from JSON: requests are only decoded, statuses and
// terminal descriptions only encoded. The status words are spelled in status_name alone; the
// status codec wraps it, and the description's codec reaches it through json::encode.
std::string_view status_name(LocalPtyStatus status) {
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
    // Reached only by a value outside the enumerators, such as a cast integer. With no default
    // label above, compilers can warn when a new status lacks a case.
    return "failed";
}

} // namespace services::local_pty

json::Record json::Codec<services::local_pty::LocalPtyStatus>::encode(services::local_pty::LocalPtyStatus status) {
    return std::string(services::local_pty::status_name(status));
}

std::expected<services::local_pty::OpenLocalPtyRequest, json::Error>
json::Codec<services::local_pty::OpenLocalPtyRequest>::decode(const json::Value& value) {
    json::ObjectReader reader(value, "OpenLocalPtyRequest");
    services::local_pty::OpenLocalPtyRequest request;
    reader.field("cols", request.cols);
    reader.field("rows", request.rows);
    reader.optional_field("shell", request.shell);
    // The outcomes of the field reads are not looked at above, so finish comes last and gives
    // either the request or the error.
    return reader.finish(std::move(request));
}

json::Record json::Codec<services::local_pty::LocalPtyInfo>::encode(const services::local_pty::LocalPtyInfo& info) {
    // The ordered JSON type keeps insertion order, so moving an assignment changes the written key
    // order.
    json::Record out = json::Record::object();
    out["id"] = info.id;
    out["title"] = info.title;
    out["shell"] = info.shell;
    out["status"] = json::encode(info.status);
    out["cols"] = info.cols;
    out["rows"] = info.rows;
    return out;
}
