// The advisory texts analyze mode hands the model: how to inspect the host's firewall and how to
// check its TLS certificate, as read-only commands the user would still approve as plan cards.
#pragma once

#include <string>
#include <vector>

#include "services/ai/model/model.h"
#include "services/ai/tools/executor.h"

namespace services::ai::security_advisory {

// Five lines, and a sixth when a recent command line holds "Connection refused" or "timed out".
std::string firewall_advisory(const model::ContextPack& context);
// The checks for the active host's address and port ("HOST" and 443 when unknown).
std::string ssl_certificate_advisory(const model::ContextPack& context);
// "firewall_advisory", then "ssl_certificate_advisory".
std::vector<tools::executor::ToolResult> run_security_advisory_probes(const model::ContextPack& context);

} // namespace services::ai::security_advisory
