// Profile reads over the deploy_profiles rows, and the local git state stored with a profile.
#include "services/deploy/profiles.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "process/run.h"
#include "storage/models/common.h"
#include "storage/models/deploy_profile.h"
#include "storage/repositories/deploy_profiles.h"

namespace services::deploy::profiles {

namespace {

namespace rows = storage::repositories::deploy_profiles;

// git's answers here are a few lines; a huge status only needs its first lines read.
constexpr std::size_t git_output_cap_bytes = 1024 * 1024;

runtime::Task<std::optional<std::string>> git_output(std::string folder, std::vector<std::string> arguments) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process::RunOptions options{
        .argv = std::move(argv), .cap = git_output_cap_bytes, .working_directory = std::filesystem::path(folder)};
    auto ran = co_await process::run(std::move(options));
    if (!ran || !ran->status.success())
        co_return std::nullopt;
    co_return std::move(ran->out);
}

// The header line "## main...origin/main [ahead 1]" names the branch; every other non-blank line
// is a changed entry.
LocalState parse_status(std::string_view output) {
    LocalState state;
    while (!output.empty()) {
        const auto end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view{} : output.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.size() >= 3 && line.starts_with("## ")) {
            std::string_view header = line.substr(3);
            header = header.substr(0, header.find("..."));
            if (auto branch = storage::models::optional(std::string(header)))
                state.branch = std::move(branch);
            continue;
        }
        if (storage::models::optional(std::string(line)))
            state.dirty = true;
    }
    return state;
}

} // namespace

runtime::Task<Result<model::DeployProfile>> get_profile(std::shared_ptr<storage::Pool> pool, std::string id) {
    auto row = co_await rows::get_profile(std::move(pool), std::move(id));
    const auto stored = CO_TRY(std::move(row));
    co_return model::profile_from_row(stored);
}

runtime::Task<Result<std::vector<model::DeployProfile>>> list_profiles(std::shared_ptr<storage::Pool> pool) {
    auto listed = co_await rows::list_profiles(std::move(pool));
    const auto stored = CO_TRY(std::move(listed));
    std::vector<model::DeployProfile> profiles;
    profiles.reserve(stored.size());
    for (const auto& row : stored)
        profiles.push_back(CO_TRY(model::profile_from_row(row)));
    co_return profiles;
}

runtime::Task<Result<LocalState>> read_local_state(std::string folder) {
    std::error_code error;
    const auto metadata = std::filesystem::status(folder, error);
    if (error || !std::filesystem::exists(metadata))
        co_return std::unexpected(AppError::validation("Local path does not exist."));
    std::vector<std::string> status_arguments{"status", "--short", "--branch"};
    auto status = co_await git_output(folder, std::move(status_arguments));
    if (!status)
        co_return LocalState{};
    auto state = parse_status(*status);
    if (!state.branch && !state.dirty)
        co_return LocalState{};
    // A repository without commits has no HEAD revision yet.
    std::vector<std::string> head_arguments{"rev-parse", "HEAD"};
    if (auto head = co_await git_output(folder, std::move(head_arguments)))
        state.revision = storage::models::optional(std::move(*head));
    co_return state;
}

} // namespace services::deploy::profiles
