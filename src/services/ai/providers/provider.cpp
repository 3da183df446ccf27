// Provider names.
#include "services/ai/providers/provider.h"

#include <array>

namespace services::ai::providers {

namespace {

constexpr std::array<std::string_view, 6> provider_names{"openai", "anthropic", "openrouter",
                                                          "openai_compatible", "gemini", "echo"};

} // namespace

std::string_view provider_name(ProviderId id) {
    return provider_names[static_cast<std::size_t>(id)];
}

std::optional<ProviderId> provider_from_name(std::string_view name) {
    for (std::size_t i = 0; i < provider_names.size(); ++i) {
        if (provider_names[i] == name)
            return static_cast<ProviderId>(i);
    }
    return std::nullopt;
}

} // namespace services::ai::providers
