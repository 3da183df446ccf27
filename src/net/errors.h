// The client's failures: the conversion of libcurl's result codes and the layer's own refusals and
// limits, every text in one place (private to src/net/).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace net::detail {

// `description` is the transfer's error buffer, empty when libcurl wrote none there.
HttpError from_curl(CURLcode code, std::string_view description, Stage stage);
HttpError from_curl_multi(CURLMcode code, Stage stage);

HttpError invalid_address(std::string_view reason);
HttpError scheme_refused(Schemes schemes);
HttpError invalid_request();
HttpError cancelled(Stage stage);
HttpError total_time_passed(std::chrono::milliseconds limit, Stage stage);
HttpError idle_time_passed(std::chrono::milliseconds limit, Stage stage);
HttpError too_large(std::uint64_t limit_bytes);
HttpError ca_file_unreadable(std::string_view path);
HttpError redirect_scheme_refused(Schemes schemes);
HttpError too_many_redirects(int limit);
HttpError invalid_redirect();
// An exception stopped by the entry guard inside the call.
HttpError internal_failure(Stage stage);

} // namespace net::detail
