// Risk class texts.
#include "services/ai/plan.h"

#include <array>

namespace services::ai::model {

// Turns a risk class into its text by position, so the table must keep the enum's order; at()
// throws beyond it.
std::string_view risk_class_text(RiskClass risk) {
    static constexpr std::array<std::string_view, 5> texts = {"read", "execute", "mutate", "destructive",
                                                              "external_network"};
    return texts.at(static_cast<std::size_t>(risk));
}

} // namespace services::ai::model
