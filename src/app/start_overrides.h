// start_overrides: what a test build of the window program aims elsewhere at start-up; the
// product passes none and runs with the endpoints, update settings and resource root of its build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "services/ai/providers/transport.h"

namespace app {

// Each field left empty keeps the build's value.
struct UpdaterOverrides {
    std::optional<std::string> endpoint;
    std::optional<std::string> public_key_base64;
    std::optional<std::string> extra_ca_file;
    // The file an update replaces; the running program's file otherwise.
    std::optional<std::filesystem::path> install_target;
};

struct StartOverrides {
    // Where every provider call, provider test and model-list fetch goes.
    std::optional<services::ai::providers::Endpoints> ai_endpoints;
    UpdaterOverrides updater;
    // The resource root the commands find the bundled toolkits and the marketplace beside
    // (commands::AppPaths); the build's root otherwise.
    std::optional<std::filesystem::path> resource_root;
};

} // namespace app
