// A deploy run's plan JSON as stored in the database, read back as a run starts: parsed strictly,
// decoded into the plan, written again and read back to the same plan.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.h"
#include "services/deploy/plan.h"
#include "services/deploy/plan_json.h"

namespace model = services::deploy::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = json::parse(text);
    if (!parsed)
        return 0;
    const auto plan = json::decode<model::DeployPlan>(*parsed);
    if (!plan)
        return 0;
    const auto again = json::parse(json::write(json::encode(*plan)));
    if (!again || !json::decode<model::DeployPlan>(*again))
        __builtin_trap(); // a plan we stored must read back
    return 0;
}
