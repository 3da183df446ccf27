// The JSON form of a recipe (kept apart from recipes.h so nlohmann stays out of it).
#pragma once

#include "services/deploy/model_json.h"
#include "services/deploy/recipes.h"
#include "json/json.h"

// Every key always written, an absent value as null.
template <> struct json::Codec<services::deploy::model::DeployRecipe> {
    using R = services::deploy::model::DeployRecipe;
    static json::Record encode(const R& recipe) {
        json::Record out = json::Record::object();
        out["id"] = recipe.id;
        out["name"] = recipe.name;
        out["summary"] = recipe.summary;
        out["environment"] = json::encode(recipe.environment);
        out["syncStrategy"] = json::encode(recipe.sync_strategy);
        out["releaseStrategy"] = json::encode(recipe.release_strategy);
        out["buildLocal"] = recipe.build_local;
        out["buildCommand"] = json::encode(recipe.build_command);
        out["artifactPath"] = json::encode(recipe.artifact_path);
        out["remoteBuildCommand"] = json::encode(recipe.remote_build_command);
        out["restartCommand"] = json::encode(recipe.restart_command);
        out["excludePatterns"] = json::encode(recipe.exclude_patterns);
        return out;
    }
};
