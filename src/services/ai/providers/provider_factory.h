// The provider object of an id, made without asking whether it can be used: the router checks keys
// and the base URL first, a model listing lets the provider refuse for itself.
#pragma once

#include <memory>
#include <string>

#include "services/ai/providers/provider.h"
#include "services/ai/providers/transport.h"

namespace services::keyring {
class KeyringService;
}

namespace services::ai::providers {

// `model` is the provider's own (the echo provider has none); `compatible_base_url` is used by the
// OpenAI-compatible provider only, as given.
std::shared_ptr<Provider> make_provider(ProviderId id, std::string model,
                                        std::shared_ptr<keyring::KeyringService> keyring, const Endpoints& endpoints,
                                        std::string compatible_base_url);

} // namespace services::ai::providers
