// make_provider.
#include "services/ai/providers/provider_factory.h"

#include <utility>

#include "services/ai/providers/anthropic.h"
#include "services/ai/providers/echo.h"
#include "services/ai/providers/gemini.h"
#include "services/ai/providers/openai.h"
#include "services/ai/providers/openai_compatible.h"
#include "services/ai/providers/openrouter.h"

namespace services::ai::providers {

// Turns a provider id into a new shared provider object, moving the model and the keyring into the
// one branch that runs and passing the endpoints on, without checking keys or addresses.
std::shared_ptr<Provider> make_provider(ProviderId id, std::string model,
                                        std::shared_ptr<keyring::KeyringService> keyring, const Endpoints& endpoints,
                                        std::string compatible_base_url) {
    switch (id) {
    case ProviderId::OpenAi:
        return std::make_shared<openai::OpenAiProvider>(std::move(model), std::move(keyring), endpoints);
    case ProviderId::Anthropic:
        return std::make_shared<anthropic::AnthropicProvider>(std::move(model), std::move(keyring), endpoints);
    case ProviderId::OpenRouter:
        return std::make_shared<openrouter::OpenRouterProvider>(std::move(model), std::move(keyring), endpoints);
    case ProviderId::OpenAiCompatible:
        // The provider's own name doubles as the key name, so its key is looked up under
        // "openai_compatible"; the OpenRouter provider passes a different name to the same class.
        return std::make_shared<openai_compatible::OpenAiCompatibleProvider>(
            std::move(compatible_base_url), std::move(model), std::string(provider_name(id)), std::move(keyring),
            endpoints);
    case ProviderId::Gemini:
        return std::make_shared<gemini::GeminiProvider>(std::move(model), std::move(keyring), endpoints);
    case ProviderId::Echo:
        return std::make_shared<echo::EchoProvider>();
    }
    // Reached only by a value that is no enumerator, since each case returns; the caller then
    // still gets a usable object and not null.
    return std::make_shared<echo::EchoProvider>();
}

} // namespace services::ai::providers
