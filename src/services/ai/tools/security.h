// The assistant's security heuristics: world-writable paths in attached output, the SSH doctor's
// view of a host (stored trust, saved keys, configuration hints), and the hardening of plan cards
// whose command may hold a secret. Nothing here touches a server.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "services/ai/model/model.h"
#include "services/ai/plans/plan.h"

namespace storage {
class Pool;
}

namespace services::ai::security {

// The trimmed lines that look like weak permissions (a world-writable mode, "o+w", ...), each cut
// to 160 characters, sorted in byte order, each once, at most 8.
std::vector<std::string> scan_weak_permissions(std::string_view text);

// "Possible weak permissions in scrollback:" with one "- " line per finding, or a sentence saying
// there are none.
std::string format_weak_permission_findings(const std::vector<std::string>& findings);

// The host's target, auth method and username, then its stored server keys (count and the first
// five) or what to check when there are none. The address "?" and port 22 stand in for missing
// ones, the lookup included. A failed lookup is the error.
runtime::Task<Result<std::string>> ssh_doctor_summary(std::shared_ptr<storage::Pool> pool, model::ContextHost host);

// Three fixed lines, and a fourth when a recent command mentions "ssh " or "Permission denied".
std::string ssh_config_audit_hints(const model::ContextPack& pack);

// One metadata line per saved key, newest first (never key material), or a sentence saying there
// is none. A failed listing is the error.
runtime::Task<Result<std::string>> pubkey_metadata_summary(std::shared_ptr<storage::Pool> pool);

// Each card whose action command holds something a redaction detector finds becomes destructive
// and, unless one of its reasons already speaks of a "secret", gets a reason saying so.
void harden_plans(std::vector<plan::Plan>& plans);

} // namespace services::ai::security
