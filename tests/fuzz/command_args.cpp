// The argument records of a few commands, read from the page's JSON as the commands read them and
// then checked: host_create's HostInput, mcp_server_create's McpServerInput,
// ai_runbook_create's RunbookInput and the branch of deploy_profiles_create's DeployProfileInput.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/ai/ai_runbooks.h"
#include "json/json.h"
#include "services/ai/knowledge/runbook_input.h"
#include "services/deploy/git_branch.h"
#include "services/deploy/model_json.h"
#include "services/mcp/model_json.h"
#include "services/mcp/server_input.h"
#include "storage/models/host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = json::parse(text);
    if (!parsed)
        return 0;
    (void)json::decode<storage::models::HostInput>(*parsed);
    if (auto server = json::decode<services::mcp::model::McpServerInput>(*parsed))
        (void)services::mcp::store::validate_input(*server);
    if (auto runbook = json::decode<services::ai::runbook::RunbookInput>(*parsed))
        (void)services::ai::runbook::validate_runbook_input(std::move(*runbook));
    if (auto deploy = json::decode<services::deploy::model::DeployProfileInput>(*parsed)) {
        // A branch that passes names one branch on each side of the push refspec: no second
        // colon, no pattern, nothing git reads as a revision expression.
        const std::string_view branch = deploy->branch;
        const bool passed = services::deploy::git_branch::check(branch).has_value();
        if (passed != services::deploy::git_branch::is_valid(branch) ||
            (passed && branch.find_first_of(":*?[\\^~ ") != std::string_view::npos))
            __builtin_trap();
    }
    return 0;
}
