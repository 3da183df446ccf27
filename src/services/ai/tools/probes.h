// The diagnostic probes of the fix, plan, analyze and explain modes: what the attached terminal
// text, the host's stored trust and the saved keys say before the model is asked, chosen by the
// request's analyze kind. Nothing is run or read on any server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"
#include "services/ai/tools/executor.h"

namespace storage {
class Pool;
}

namespace services::ai::tools::probes {

// The probe results for the kind (the analyze kind exactly as sent, "general" when absent), in
// this order and each only where its kind allows it: "weak_permission_scan", "ssh_doctor" and
// "ssh_config_audit" (with a host), "pubkey_metadata_audit", "dependency_conflict_scan" or
// "dependency_probe_hints", "diagnostic_guidance". An unknown kind gives none. Nothing is recorded:
// the run records what it hands the model. A failed known-host or key lookup is the error. The
// pack must outlive the task.
runtime::Task<Result<std::vector<executor::ToolResult>>> run_diagnostic_probes(std::shared_ptr<storage::Pool> pool,
                                                                               const model::ContextPack& pack,
                                                                               std::optional<std::string> analyze_kind);

// Package names on the lines of a dependency error (at most 20, byte order, each once). Loose on
// purpose: ordinary words of such a line that are not stop words come out as names too.
std::vector<std::string> parse_dependency_conflicts(std::string_view text);

} // namespace services::ai::tools::probes
