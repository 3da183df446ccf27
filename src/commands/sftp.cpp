// SFTP command handlers: decode the arguments, find the secret store, call the SFTP service.
#include "commands/sftp.h"

#include <cstdint>
#include <optional>
#include <string>

#include "commands/secret_store.h"
#include "services/sftp/entry_json.h"
#include "services/sftp/remote_listing.h"
#include "storage/app_state.h"

namespace commands::sftp {

// Lists a directory or reads a text file on a saved host over SFTP. Both handlers decode their
// arguments, then obtain the keyring, and only then await the service, so a bad argument or a
// missing keyring ends the command before any remote work. The pool and the keyring go to the
// service together with the host id, since the page sends no address or user name.
runtime::Task<Reply> list_directory(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto host_id = CO_TRY_ARG(context.arg<std::string>("hostId"));
    auto remote_path = CO_TRY_ARG(context.arg<std::string>("remotePath"));
    // An absent password stays an empty optional, which the service can tell apart from a password
    // sent as "".
    auto password = CO_TRY_ARG(context.optional_arg<std::string>("password"));
    auto store = CO_TRY_ARG(secret_store(context));
    auto entries = co_await services::sftp::list_directory(state->pool, std::move(store), std::move(host_id),
                                                           std::move(remote_path), std::move(password));
    co_return answer(entries);
}

runtime::Task<Reply> read_file(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto host_id = CO_TRY_ARG(context.arg<std::string>("hostId"));
    auto remote_path = CO_TRY_ARG(context.arg<std::string>("remotePath"));
    auto password = CO_TRY_ARG(context.optional_arg<std::string>("password"));
    auto max_bytes = CO_TRY_ARG(context.optional_arg<std::uint64_t>("maxBytes"));
    // On failure secret_store carries a finished rejecting Reply as its error, so the setup
    // message reaches the page unchanged.
    auto store = CO_TRY_ARG(secret_store(context));
    // max_bytes is passed on as an optional with no default filled in here: leaving it out and
    // sending 0 are different requests to the service.
    auto text = co_await services::sftp::read_file_bounded(state->pool, std::move(store), std::move(host_id),
                                                           std::move(remote_path), std::move(password), max_bytes);
    co_return answer(text);
}

} // namespace commands::sftp
