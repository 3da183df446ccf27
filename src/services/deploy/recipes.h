// Ready-made profile settings for common kinds of project. The page lists them when the user
// creates a profile and copies the chosen one into its form; nothing here applies or stores one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/deploy/model.h"

namespace services::deploy::model {

// JSON keys in declaration order: id, name, summary, environment, syncStrategy, releaseStrategy,
// buildLocal, buildCommand, artifactPath, remoteBuildCommand, restartCommand, excludePatterns
// (absent values written as null).
struct DeployRecipe {
    std::string id;
    std::string name;
    std::string summary;
    DeployEnvironment environment = DeployEnvironment::Development;
    DeploySyncStrategy sync_strategy = DeploySyncStrategy::Rsync;
    DeployReleaseStrategy release_strategy = DeployReleaseStrategy::Direct;
    bool build_local = false;
    std::optional<std::string> build_command;
    std::optional<std::string> artifact_path;
    std::optional<std::string> remote_build_command;
    std::optional<std::string> restart_command;
    // Left out in addition to the default excludes.
    std::vector<std::string> exclude_patterns;
};

// The five recipes in the order the page lists them: static-site, node-artifacts-only,
// docker-compose, pm2-restart, python-venv-gunicorn.
std::vector<DeployRecipe> builtin_recipes();

} // namespace services::deploy::model
