// The provider list's table and the provider names.
#include "services/ai/providers/provider.h"


namespace services::ai::providers {

namespace {

// Expands the provider list twice, first into one array of built-in model names per provider, then
// into a table whose rows refer to those arrays, so the arrays must come first. Lookups by id and
// by name both read that table.
#define PROVIDER(id, name, label, list_label, key, key_sent, default_model, ...)                                       \
    constexpr std::string_view built_in_models_##id[] = {__VA_ARGS__};
#include "services/ai/providers/provider_list.inc"
#undef PROVIDER

constexpr ProviderFacts provider_table[] = {
#define PROVIDER(id, name, label, list_label, key, key_sent, default_model, ...)                                       \
    {ProviderId::id, name, label, list_label, key, key_sent, default_model, built_in_models_##id},
#include "services/ai/providers/provider_list.inc"
#undef PROVIDER
};

} // namespace

std::span<const ProviderFacts> provider_list() {
    return provider_table;
}

const ProviderFacts& provider_facts(ProviderId id) {
    // Ids serve directly as indexes: the enum and the table expand the same list in the same
    // order. A value outside the enum would read past the table.
    return provider_table[static_cast<std::size_t>(id)];
}

std::string_view provider_name(ProviderId id) {
    return provider_facts(id).name;
}

std::optional<ProviderId> provider_from_name(std::string_view name) {
    for (const ProviderFacts& facts : provider_table) {
        if (facts.name == name)
            return facts.id;
    }
    return std::nullopt;
}

} // namespace services::ai::providers
