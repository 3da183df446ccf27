// The loader: the one way a toolkit folder becomes an installed toolkit (its snippets imported,
// one row stored), the removal of an unloaded toolkit's snippets, and the bundled sample toolkit.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/toolkit/manifest.h"

namespace storage {
class Pool;
}

namespace services::toolkit::loader {

// Loads the folder the trimmed path names and answers the stored row as read back. Refusals, in
// order: not a folder, the manifest's own errors, the manifest id already installed, snippets or
// prompts without their permission, the organization's signing policy, a signature that does not
// verify; then a snippet the catalogue refuses. Snippets imported before a later failure stay.
// Loads in this process are serialised from the duplicate check to the insert, so one manifest
// id is stored once however loads overlap.
runtime::Task<Result<manifest::InstalledToolkit>> load_toolkit_from_path(std::shared_ptr<storage::Pool> pool,
                                                                         std::string path);
// What follows the reading of the manifest: the checks against the database and the organization,
// the snippet import, the insert and the read-back. `path` is the text stored as the source.
runtime::Task<Result<manifest::InstalledToolkit>> install_manifest(std::shared_ptr<storage::Pool> pool,
                                                                   std::string path, manifest::ToolkitManifest manifest);

// Loads the sample toolkit at the resource root joined with "../toolkits/sample-linux" (not
// normalised); VALIDATION "Bundled sample-linux toolkit is missing from the install." when that
// folder does not exist.
runtime::Task<Result<manifest::InstalledToolkit>> load_bundled_sample(std::shared_ptr<storage::Pool> pool,
                                                                      std::filesystem::path resource_root);

// Deletes each snippet in order; a snippet already gone or a failed delete is skipped silently.
runtime::Task<void> remove_toolkit_snippets(std::shared_ptr<storage::Pool> pool, std::vector<std::string> snippet_ids);

} // namespace services::toolkit::loader
