// from_curl and the client's own failure texts.
#include "net/errors.h"

#include <utility>

#include "runtime/entry_guard.h"

namespace net::detail {

namespace {

// Turns what can go wrong in an HTTP call into an HttpError, which pairs a Failure kind and a
// Stage with an AppError holding the text for the user. A libcurl result code passes through a
// table that gives its kind and the start of its sentence, and libcurl's own description completes
// it. The other builders word the client's own refusals and limits, with small helpers for
// durations and scheme names. Nothing here keeps state, so the functions can be called in any
// order.
struct Kind {
    Failure failure;
    // The sentence's start, completed with ": " and libcurl's own description.
    std::string_view lead;
};

Kind kind_of(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return {Failure::TimedOut, "The server did not answer in time"};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return {Failure::Network, "The server's name could not be resolved"};
    case CURLE_COULDNT_CONNECT:
        return {Failure::Network, "The server could not be reached"};
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return {Failure::Network, "The server's certificate could not be verified"};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return {Failure::Network, "The secure connection could not be set up"};
    // Kept apart from the certificate cases above: here the local authority file is at fault, so
    // the kind matches ca_file_unreadable instead of Network.
    case CURLE_SSL_CACERT_BADFILE:
        return {Failure::CaFile, "The certificate authorities could not be loaded"};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return {Failure::Refused, "The address cannot be requested"};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
        return {Failure::Network, "The connection to the server failed"};
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
        return {Failure::Network, "The network library could not start the request"};
    // Codes without a case of their own still become a failure; the appended description then
    // carries the detail.
    default:
        return {Failure::Network, "The request failed"};
    }
}

// Returns a shorter view of the same characters, without copying. Text made only of blanks and
// line breaks comes back empty, which from_curl treats as no description.
std::string_view end_trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

// "2 seconds", "1 second", "1500 milliseconds".
std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    // Whole seconds are the only values shown in seconds, so nothing is rounded: 1500 leaves 500
    // and stays "1500 milliseconds", while 2000 leaves 0 and becomes "2 seconds". Zero reads "0
    // seconds".
    if (count % 1000 != 0)
        return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
    const auto seconds = count / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

std::string_view scheme_names(Schemes schemes) {
    switch (schemes) {
    case Schemes::HttpAndHttps:
        return "http or https";
    case Schemes::HttpsOnly:
        return "https";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "https";
}

HttpError setup(Failure failure, Stage stage, std::string message) {
    return {failure, stage, AppError::setup(std::move(message))};
}

} // namespace

HttpError from_curl(CURLcode code, std::string_view description, Stage stage) {
    const Kind kind = kind_of(code);
    description = end_trimmed(description);
    std::string message = std::string(kind.lead) + ": " +
                          (description.empty() ? std::string(curl_easy_strerror(code)) : std::string(description));
    // An address libcurl rejects gets a validation record, as invalid_address and scheme_refused
    // give; the remaining kinds get a setup record.
    if (kind.failure == Failure::Refused)
        return {kind.failure, stage, AppError::validation(std::move(message))};
    return setup(kind.failure, stage, std::move(message));
}

HttpError from_curl_multi(CURLMcode code, Stage stage) {
    return setup(Failure::Network, stage,
                 "The network library could not run the request: " + std::string(curl_multi_strerror(code)));
}

HttpError invalid_address(std::string_view reason) {
    return {Failure::Refused, Stage::Request,
            AppError::validation("The address is not a valid URL: " + std::string(reason))};
}

// The caller chose this address, hence a validation record; redirect_scheme_refused uses setup
// because there the server chose it.
HttpError scheme_refused(Schemes schemes) {
    return {Failure::Refused, Stage::Request,
            AppError::validation("The address must use " + std::string(scheme_names(schemes)) + ".")};
}

HttpError invalid_request() {
    return {Failure::Refused, Stage::Request,
            AppError::validation("The request has a method or a header that cannot be sent.")};
}

// run_on_blocking_pool also presets its result with this error, so it stands unless the job
// finishes and overwrites it.
HttpError internal_failure(Stage stage) {
    return {Failure::Internal, stage, runtime::escaped_exception_error()};
}

HttpError cancelled(Stage stage) {
    return {Failure::Cancelled, stage, AppError::cancelled("The request was cancelled.")};
}

HttpError total_time_passed(std::chrono::milliseconds limit, Stage stage) {
    return setup(Failure::TimedOut, stage,
                 "The request did not finish within its time limit of " + duration_text(limit) + ".");
}

HttpError idle_time_passed(std::chrono::milliseconds limit, Stage stage) {
    return setup(Failure::TimedOut, stage, "The server sent nothing for " + duration_text(limit) + ".");
}

// The stage is fixed because the limit applies to the final response's body. The count is printed
// unscaled: the default limit reads "16777216 bytes".
HttpError too_large(std::uint64_t limit_bytes) {
    return setup(Failure::TooLarge, Stage::Body,
                 "The response is larger than the limit of " + std::to_string(limit_bytes) + " bytes.");
}

HttpError ca_file_unreadable(std::string_view path) {
    return setup(Failure::CaFile, Stage::Request,
                 "The extra certificate authority file " + std::string(path) + " could not be read.");
}

HttpError redirect_scheme_refused(Schemes schemes) {
    return setup(Failure::RedirectScheme, Stage::Request,
                 "The server redirected to an address that does not use " + std::string(scheme_names(schemes)) + ".");
}

// `limit` counts the redirects that were followed: with 5, the sixth redirect response fails the
// call. With 0, the first one does.
HttpError too_many_redirects(int limit) {
    return setup(Failure::Redirect, Stage::Request,
                 "The server redirected more than " + std::to_string(limit) + (limit == 1 ? " time." : " times."));
}

// Shares its kind with too_many_redirects, so only the text tells the two apart.
HttpError invalid_redirect() {
    return setup(Failure::Redirect, Stage::Request, "The server redirected to an address that is not valid.");
}

} // namespace net::detail
