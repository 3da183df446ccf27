// A provider's live model list on the wire: one GET of its list, decoded, filtered, sorted and each
// id once. Each provider builds the request with its own key and words its own failures.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "net/http_client.h"
#include "runtime/task.h"
#include "services/ai/providers/transport.h"

namespace services::ai::providers {

// How one list fetch words its failures: the request failing and a body that does not decode are
// followed by the client's description, a status outside 200-299 by the status text, ": " and
// the body cut to 240 bytes; an empty list stands alone.
struct ListingWords {
    std::string_view request_failed;
    std::string_view returned;
    std::string_view parse_failed;
    std::string_view empty;
};

// The shape of the list's body: {"data":[{"id":...}]}, named after OpenAI's list (also that of
// OpenRouter and of OpenAI-compatible servers) or after Anthropic's in a decoding failure.
enum class ListingShape { OpenAi, Anthropic };

// Sends the GET (nothing retried, no further page asked for) and answers the ids of the 2xx
// body's entries that pass `keep`, sorted byte-wise and each once; SETUP with the words' texts
// otherwise, an empty list included.
runtime::Task<Result<std::vector<std::string>>> fetch_model_ids(Endpoints endpoints, net::Request request,
                                                                ListingShape shape, ListingWords words,
                                                                std::function<bool(std::string_view id)> keep,
                                                                std::stop_token stop = {});

} // namespace services::ai::providers
