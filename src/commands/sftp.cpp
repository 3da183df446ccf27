// SFTP command handlers: decode the arguments, find the secret store, call the SFTP service.
#include "commands/sftp.h"

#include <cstdint>
#include <optional>
#include <string>

#include "services/keyring/keyring_service.h"
#include "services/sftp/entry_json.h"
#include "services/sftp/remote_listing.h"
#include "storage/app_state.h"

namespace commands::sftp {

namespace {

using services::keyring::KeyringService;

// An argument that may be left out; absent and null both read as none.
template <class T> std::expected<std::optional<T>, Reply> optional_arg(const Context& context, std::string_view key) {
    if (!context.args.is_object() || !context.args.contains(key))
        return std::optional<T>{};
    return context.arg<std::optional<T>>(key);
}

std::expected<std::shared_ptr<KeyringService>, Reply> secret_store(const Context& context) {
    if (auto store = context.app.state.find<KeyringService>())
        return store;
    return std::unexpected(Reply::reject(AppError::setup("Keyring is not initialised.")));
}

} // namespace

runtime::Task<Reply> list_directory(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto host_id = CO_TRY_ARG(context.arg<std::string>("hostId"));
    auto remote_path = CO_TRY_ARG(context.arg<std::string>("remotePath"));
    auto password = CO_TRY_ARG(optional_arg<std::string>(context, "password"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto entries = co_await services::sftp::list_directory(state->pool, std::move(store), std::move(host_id),
                                                           std::move(remote_path), std::move(password));
    co_return answer(entries);
}

runtime::Task<Reply> read_file(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto host_id = CO_TRY_ARG(context.arg<std::string>("hostId"));
    auto remote_path = CO_TRY_ARG(context.arg<std::string>("remotePath"));
    auto password = CO_TRY_ARG(optional_arg<std::string>(context, "password"));
    auto max_bytes = CO_TRY_ARG(optional_arg<std::uint64_t>(context, "maxBytes"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto text = co_await services::sftp::read_file_bounded(state->pool, std::move(store), std::move(host_id),
                                                           std::move(remote_path), std::move(password), max_bytes);
    co_return answer(text);
}

} // namespace commands::sftp
