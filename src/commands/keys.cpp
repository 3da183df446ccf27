// Saved-key commands: decode the input, call the key vault or the keys repository, encode the key.
#include "commands/keys.h"

#include <functional>

#include "runtime/runtime.h"
#include "services/keyring/keyring_service.h"
#include "services/keys/key_vault.h"
#include "services/keys/private_key.h"
#include "services/keys/ssh_wire.h"
#include "services/ssh/service.h"
#include "storage/app_state.h"
#include "storage/models/common.h"
#include "storage/models/key_info.h"
#include "storage/repositories/keys.h"

namespace commands::keys {

// Handles the saved SSH keys, whose rows live in the database while their private parts live in a
// secret store. Creating and importing both end in persist_parsed_key, which receives the pool and
// the store together; they differ only in where the key comes from. Listing joins the two sides by
// asking the store about each row, and removal ties the secret's deletion to the row's. Renaming
// and reading the public key touch the database only.
struct KeyCreateInput {
    std::string name;
};
struct KeyImportInput {
    std::string name;
    std::string private_key;
};
struct KeyRenameInput {
    std::string id;
    std::string name;
};

} // namespace commands::keys

template <> struct json::Codec<commands::keys::KeyCreateInput> : json::RecordCodec<commands::keys::KeyCreateInput> {
    static constexpr std::string_view record_name = "KeyCreateInput";
    static constexpr auto fields = std::tuple{json::field("name", &commands::keys::KeyCreateInput::name)};
};

// Specialized outside commands::keys and ahead of the handlers, because
// context.arg<KeyImportInput> needs the codec when import_key is compiled.
template <> struct json::Codec<commands::keys::KeyImportInput> : json::RecordCodec<commands::keys::KeyImportInput> {
    static constexpr std::string_view record_name = "KeyImportInput";
    static constexpr auto fields = std::tuple{json::field("name", &commands::keys::KeyImportInput::name),
                                              json::field("privateKey", &commands::keys::KeyImportInput::private_key)};
};

template <> struct json::Codec<commands::keys::KeyRenameInput> : json::RecordCodec<commands::keys::KeyRenameInput> {
    static constexpr std::string_view record_name = "KeyRenameInput";
    static constexpr auto fields = std::tuple{json::field("id", &commands::keys::KeyRenameInput::id),
                                              json::field("name", &commands::keys::KeyRenameInput::name)};
};

namespace commands::keys {

namespace {

using services::ssh::service::SshService;
using storage::AppState;
using storage::models::KeyInfo;

// Given to required_text by create, import_key and rename, so the three name the field alike.
constexpr std::string_view name_label = "Key name";

std::string assigned_message(const std::vector<std::string>& labels) {
    std::string message = "This key is assigned to: ";
    // The separator goes before each label but the first: "web" and "db" give "web, db", and a
    // single label has no comma. remove calls this only with a non-empty list.
    for (std::size_t i = 0; i < labels.size(); ++i)
        message += (i ? ", " : "") + labels[i];
    return message + ". Change those hosts to another key first, or re-import the private key file to restore it.";
}

// Builds the store's address of a key from its id alone, so remove needs no row to find the
// secret. list uses the account saved in the row instead, so the two must keep naming the same
// entry.
services::keyring::KeyringKey secret_of(std::string_view key_id) {
    return {std::string(services::keyring::service_name), services::keys::private_key_account(key_id)};
}

} // namespace

runtime::Task<Reply> list(Context context) {
    auto state = CO_TRY_ARG(context.state<AppState>("state"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    auto keys = co_await storage::repositories::keys::list_keys(state->pool);
    if (!keys)
        co_return Reply::reject(keys.error());
    // One check after another; a store that cannot be reached reads as every secret missing.
    auto check = [&] {
        // Writes the answer into the listed keys in place. Capturing by reference works because
        // keys and ssh live in the coroutine frame, which waits for this check to finish.
        for (auto& key : *keys)
            key.keychain_available =
                ssh->secret_store()->exists({std::string(services::keyring::service_name), key.keychain_account});
    };
    // Secret store calls can block, so they run off the coroutine's own thread. The await must
    // stay ahead of the encoding, or the reply would carry flags not yet set.
    co_await runtime::spawn_blocking(std::move(check));
    co_return Reply::resolve(json::encode(*keys));
}

runtime::Task<Reply> create(Context context) {
    auto input = CO_TRY_ARG(context.arg<KeyCreateInput>("input"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    // The name is checked before the key is generated, so a rejected name costs no key and stores
    // nothing.
    auto name = storage::models::required_text(std::move(input.name), name_label);
    if (!name)
        co_return Reply::reject(name.error());
    auto generated = services::keys::generate_ed25519();
    if (!generated)
        co_return Reply::reject(generated.error());
    // The generated key is moved in, leaving this handler without a key of its own to use
    // afterwards.
    auto saved = co_await services::keys::persist_parsed_key(ssh->pool(), ssh->secret_store(), std::move(*name),
                                                             std::move(*generated));
    co_return answer(saved);
}

runtime::Task<Reply> import_key(Context context) {
    auto input = CO_TRY_ARG(context.arg<KeyImportInput>("input"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    auto name = storage::models::required_text(std::move(input.name), name_label);
    if (!name)
        co_return Reply::reject(name.error());
    auto parsed = services::keys::parse_private_openssh(input.private_key);
    // Done before the parse result is looked at, so the text is wiped whether parsing succeeded or
    // failed. From here on only parsed may be used.
    services::keys::wipe(input.private_key);
    if (!parsed)
        co_return Reply::reject(parsed.error());
    auto saved = co_await services::keys::persist_parsed_key(ssh->pool(), ssh->secret_store(), std::move(*name),
                                                             std::move(*parsed));
    co_return answer(saved);
}

runtime::Task<Reply> rename(Context context) {
    auto input = CO_TRY_ARG(context.arg<KeyRenameInput>("input"));
    auto state = CO_TRY_ARG(context.state<AppState>("state"));
    auto name = storage::models::required_text(std::move(input.name), name_label);
    if (!name)
        co_return Reply::reject(name.error());
    auto renamed = co_await storage::repositories::keys::rename_key(state->pool, std::move(input.id), std::move(*name));
    co_return answer(renamed);
}

runtime::Task<Reply> remove(Context context) {
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto ssh = CO_TRY_ARG(context.state<SshService>("ssh"));
    auto state = CO_TRY_ARG(context.state<AppState>("state"));
    // The id is passed without a move because it is needed again for the secret's address and for
    // the row's deletion.
    auto labels = co_await storage::repositories::keys::host_labels_using_key(state->pool, id);
    if (!labels)
        co_return Reply::reject(labels.error());
    // Any host still using the key stops the removal before the row or the secret is touched, and
    // the message lists those hosts.
    if (!labels->empty())
        co_return Reply::reject(AppError::validation(assigned_message(*labels)));
    // The secret goes inside the row's deletion: a delete the database refuses keeps the secret,
    // and a secret the store will not delete keeps the row.
    std::function<Result<void>()> forget = [store = ssh->secret_store(), key = secret_of(id)] {
        // The result is returned, not dropped, because it is how the repository learns that the
        // secret could not be deleted.
        return store->remove(key);
    };
    auto deleted = co_await storage::repositories::keys::delete_key(state->pool, id, std::move(forget));
    if (!deleted)
        co_return Reply::reject(deleted.error());
    // Success carries no data, so the page receives null.
    co_return Reply::resolve(nullptr);
}

runtime::Task<Reply> public_key(Context context) {
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    auto state = CO_TRY_ARG(context.state<AppState>("state"));
    auto key = co_await storage::repositories::keys::get_key(state->pool, std::move(id));
    if (!key)
        co_return Reply::reject(key.error());
    // Answers with the public key text alone, not the whole row.
    co_return Reply::resolve(key->public_key);
}

} // namespace commands::keys
