// What compare mode hands the model besides the question: the inventory's view of the hosts
// compared, and guidance, probe commands, SFTP paths and a redaction note by compare kind.
#pragma once

#include <vector>

#include "services/ai/model/model.h"
#include "services/ai/tools/executor.h"

namespace services::ai::tools::compare_probes {

// In order: "host_metadata_compare", "compare_guidance", "compare_probe_commands", then
// "compare_sftp_paths" for the kinds env, config, docker, packages and services, and
// "compare_env_redaction" for env. The kind is the context's compare kind matched exactly
// (case matters); any other or none reads as "servers".
std::vector<executor::ToolResult> run_compare_probes(const model::ContextPack& context);

} // namespace services::ai::tools::compare_probes
