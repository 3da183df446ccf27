// The application shell's folders as command handlers reach them: registered once by the setup
// hook as managed state, so that handlers need not know how the shell resolves them.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace commands {

struct AppPaths {
    // The application data directory, or the shell's text saying why it cannot be resolved.
    std::function<std::expected<std::filesystem::path, std::string>()> data_directory;
    // The build's resource root (services/resources), or the test program's start-up override: the
    // bundled sample toolkit lies at "../toolkits/sample-linux" beside it, the marketplace catalogue
    // at "../marketplace/catalog.json".
    std::filesystem::path resource_root;
};

} // namespace commands
