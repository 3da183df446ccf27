// The endpoints of the build and the client recipe.
#include "services/ai/providers/transport.h"

#include "services/ai/providers/build_endpoints.h"

namespace services::ai::providers {

// Supplies the process-wide endpoints and the HTTP client settings derived from an Endpoints
// value. http_client wraps client_options, so a caller that builds its own client from the options
// starts from the same settings.
const Endpoints& build_endpoints() {
    // Built once, on the first call, and kept until exit, so the returned reference stays valid;
    // unnamed fields keep their defaults, such as the 60 s total.
    static const Endpoints endpoints{
        .openai_base = std::string(build::openai_base),
        .anthropic_base = std::string(build::anthropic_base),
        .gemini_base = std::string(build::gemini_base),
        .openrouter_base = std::string(build::openrouter_base),
    };
    return endpoints;
}

net::HttpClient http_client(const Endpoints& endpoints) {
    return net::HttpClient(client_options(endpoints));
}

net::ClientOptions client_options(const Endpoints& endpoints) {
    net::ClientOptions options;
    options.user_agent = std::string(user_agent);
    options.extra_ca_file = endpoints.extra_ca_file;
    options.schemes = net::Schemes::HttpAndHttps;
    options.redirects = net::Redirects::Keep;
    options.limits.connect = endpoints.connect_limit;
    options.limits.total = endpoints.total_limit;
    return options;
}

} // namespace services::ai::providers
