// What every provider call, model-list fetch and provider test shares on the wire: where the APIs
// are, the client recipe, and the failure texts built from a response.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace services::ai::providers {

// Where the fixed APIs live and how long a call may take. The program uses build_endpoints();
// tests aim the providers at a loopback peer and shorten the limits.
struct Endpoints {
    // Scheme and host (and port), no path: "https://api.openai.com".
    std::string openai_base{};
    std::string anthropic_base{};
    std::string gemini_base{};
    // The API itself is under "/api/v1" of this base.
    std::string openrouter_base{};
    // A PEM file of certificate authorities trusted besides the system's; empty for none.
    std::string extra_ca_file{};
    // Until the connection and its TLS handshake are up.
    std::chrono::milliseconds connect_limit{15'000};
    // The whole call, from its start to the end of the body, a streamed answer included.
    std::chrono::milliseconds total_limit{60'000};
};

// The hosts chosen when the program was built, with the standard limits.
const Endpoints& build_endpoints();

// The user agent of every provider request.
inline constexpr std::string_view user_agent = "harbrek-terminal-ai/0.1";

// A fresh client for one call: the user agent, the endpoints' limits and extra CA, http and https
// only, redirects never followed (a 3xx is an answer like any other, so no key header reaches
// another host), TLS always verified. Bodies kept in memory are bounded at 16 MiB.
net::HttpClient http_client(const Endpoints& endpoints);
// The options of that client, for a call that needs another body limit (a stream).
net::ClientOptions client_options(const Endpoints& endpoints);

} // namespace services::ai::providers
