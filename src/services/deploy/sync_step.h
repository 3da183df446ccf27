// The sync step of a deploy run: which local folder is sent, its checks, and the turning of a
// transfer child's outcome into the step's. The step itself is executor::run_sync_step.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/result.h"
#include "services/deploy/executor.h"
#include "services/deploy/model.h"
#include "services/deploy/transfer.h"

namespace services::deploy::executor {

// The local folder a sync sends: localPath, or after a local build its artifactPath under
// localPath, or the one of dist, build, out and public under localPath that holds something.
// VALIDATION "artifactPath cannot be empty.", "Local build output was not found; set artifactPath
// or produce dist, build, out, or public." or "Local build produced multiple possible output
// directories; set artifactPath explicitly.".
Result<std::filesystem::path> sync_source_path(const model::DeployProfile& profile);

// Without its one last "/" or "\" (a path of just "/" becomes empty).
std::filesystem::path strip_trailing_slash(const std::filesystem::path& path);

// The folder exists, is a folder, can be listed and holds something. VALIDATION "Deployment source
// does not exist: …", "Deployment source is not a directory: …", "The project source directory is
// empty: …" ("local build output" for a build's output); CONFLICT "Could not inspect deployment
// source: …".
Result<void> validate_transfer_source(const std::filesystem::path& folder, bool is_build_output);

// A transfer's outcome as the step's: a failure without an exit code keeps only its text;
// otherwise the output, and "success" only for exit code 0.
StepOutcome outcome_to_step(const sync::RsyncOutcome& outcome);

// The line a deployment's post-receive hook prints last once it has checked the branch out.
std::string hook_deployed_line(std::string_view branch, std::string_view remote_path);

} // namespace services::deploy::executor
