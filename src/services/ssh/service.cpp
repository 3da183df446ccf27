// SshService: credentials, server-key trust, connect, the registry's operations and the exit.
#include "services/ssh/service.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "runtime/runtime.h"
#include "services/port_forward/repository.h"
#include "services/ssh/registry.h"
#include "services/ssh/ui_event_sink.h"
#include "storage/models/common.h"
#include "storage/pool.h"
#include "storage/repositories/hosts.h"
#include "storage/repositories/known_hosts.h"

namespace services::ssh::service {

namespace {

using client::HostKeyDecision;
namespace known_hosts = storage::repositories::known_hosts;

// How long a server-key challenge waits for the user before the key is refused.
constexpr std::chrono::seconds host_key_answer_limit{300};

// Records the key as trusted (or refreshes its last-seen time); a failure does not change the decision.
runtime::Task<void> remember_key(std::shared_ptr<storage::Pool> pool, const model::HostKeyChallenge& challenge) {
    // The challenge is a reference held across the wait below. Both calls are awaited inside
    // decide_host_key(), whose own frame keeps the challenge alive until this task ends.
    known_hosts::UpsertKnownHost observation{storage::models::new_uuid(), challenge.address,  challenge.algorithm,
                                             challenge.fingerprint, challenge.key_type, pool->clock().now_or_zero()};
    auto recorded = co_await known_hosts::upsert(std::move(pool), std::move(observation));
    (void)recorded;
}

} // namespace

// The meeting point between a connect waiting in decide_host_key() and the user's answer, keyed by
// session id. A slot leaves the map under the lock before anything is sent on it, so two answers
// can't both claim it. Sends happen after the lock is released, so code woken by one can call back
// in here without meeting a held mutex.
class PendingHostKeys {
public:
    // A new waiting slot; an older one of the same session is refused.
    runtime::Oneshot<HostKeyDecision> open(const std::string& session_id) {
        // One copy goes into the map for whoever answers and the other back to the waiting caller;
        // this relies on copies of a slot sharing one channel.
        runtime::Oneshot<HostKeyDecision> slot;
        // Holds the displaced slot until the lock is released. Without the refusal sent on it, its
        // waiter would sit there until its time limit.
        std::optional<runtime::Oneshot<HostKeyDecision>> replaced;
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_slots.find(session_id); found != m_slots.end())
                replaced = std::move(found->second);
            m_slots.insert_or_assign(session_id, slot);
        }
        if (replaced)
            replaced->send(HostKeyDecision::Reject);
        return slot;
    }

    // Refuses every waiting challenge: their connects fail at once.
    void reject_all() {
        // The swap empties the map in one step under the lock, so an accept or reject arriving
        // afterwards finds nothing to answer.
        std::unordered_map<std::string, runtime::Oneshot<HostKeyDecision>> slots;
        {
            std::lock_guard lock(m_mutex);
            slots.swap(m_slots);
        }
        for (auto& [id, slot] : slots)
            slot.send(HostKeyDecision::Reject);
    }

    // Claims the slot by removing it: the first caller gets it, a second one for the same session
    // gets nullopt, which accept_host_key() and reject_host_key() report as not found.
    std::optional<runtime::Oneshot<HostKeyDecision>> take(const std::string& session_id) {
        std::lock_guard lock(m_mutex);
        auto found = m_slots.find(session_id);
        if (found == m_slots.end())
            return std::nullopt;
        auto slot = std::move(found->second);
        m_slots.erase(found);
        return slot;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, runtime::Oneshot<HostKeyDecision>> m_slots;
};

namespace {

// The trust decision for one challenge: a recorded key passes silently, anything else is put to
// the user and waits for the answer.
runtime::Task<HostKeyDecision> decide_host_key(events::Emitter events, std::shared_ptr<storage::Pool> pool,
                                               std::shared_ptr<PendingHostKeys> pending,
                                               model::HostKeyChallenge challenge) {
    // A failed lookup is not an error here: the list stays empty, so no key passes silently and
    // the user is asked.
    auto found = co_await known_hosts::find_for_address(pool, challenge.address);
    std::vector<storage::models::KnownHost> known;
    if (found)
        known = std::move(*found);
    // Algorithm and fingerprint must match in the same row; a match on one of them alone still
    // goes to the user.
    const bool exact = std::ranges::any_of(known, [&](const auto& row) {
        return row.algorithm == challenge.algorithm && row.fingerprint == challenge.fingerprint;
    });
    if (exact) {
        co_await remember_key(pool, challenge);
        co_return HostKeyDecision::Accept;
    }
    challenge.already_known = false;
    // Exact matches have already returned, so a row with the same algorithm here means a different
    // fingerprint: the server's key has changed. With an ed25519 key on record, another ed25519
    // key is a conflict, while a first RSA key is merely new.
    challenge.conflict =
        std::ranges::any_of(known, [&](const auto& row) { return row.algorithm == challenge.algorithm; });
    // Registered before the page hears of it, so an immediate answer finds the challenge.
    auto slot = pending->open(challenge.session_id);
    events.emit<events::SshHostKey>({
        .session_id = challenge.session_id,
        .address = challenge.address,
        .port = challenge.port,
        .algorithm = challenge.algorithm,
        .key_type = challenge.key_type,
        .fingerprint = challenge.fingerprint,
        .already_known = challenge.already_known,
        .conflict = challenge.conflict,
    });
    auto answer = slot.receive();
    // The result has two layers: the outer one is empty when the time limit passed, the inner one
    // when the slot ended without an answer. Both count as a refusal.
    auto waited = co_await runtime::with_timeout(host_key_answer_limit, std::move(answer));
    // The slot is withdrawn so that an answer coming after the limit is told the challenge was not
    // found instead of seeming to succeed.
    if (!waited || !*waited) {
        (void)pending->take(challenge.session_id);
        co_return HostKeyDecision::Reject;
    }
    if (**waited != HostKeyDecision::Accept)
        co_return HostKeyDecision::Reject;
    // Reached only after the user accepted, so a refused key leaves the old record in place. Just
    // the rows of this address and algorithm go; keys recorded under other algorithms stay valid.
    // The removal comes before the new key is written, since the other order would delete the new
    // row as well.
    if (challenge.conflict) {
        auto removed = co_await known_hosts::remove_for_address_algorithm(pool, challenge.address, challenge.algorithm);
        (void)removed;
    }
    co_await remember_key(pool, challenge);
    co_return HostKeyDecision::Accept;
}

} // namespace

// Both parameters are taken by value, so the coroutine owns them while it is suspended on the key
// lookup.
runtime::Task<Result<model::ResolvedCredentials>> resolve_credentials(std::shared_ptr<keyring::KeyringService> store,
                                                                      model::ConnectRequest request) {
    switch (request.auth_method) {
    case storage::models::AuthMethod::Password:
        // A password travels in the request itself, so this case needs no key lookup and never
        // suspends.
        co_return model::ResolvedCredentials{.password = std::move(request.password),
                                             .private_key = std::nullopt,
                                             .key_fingerprint = std::nullopt,
                                             .method = storage::models::AuthMethod::Password};
    case storage::models::AuthMethod::Key: {
        // The request's private_key need not be key text: ensure_session_for_host() puts the
        // host's key_id there, and the lookup gets the store to work with.
        auto resolved = co_await resolve_key_credentials(std::move(store), std::move(request.private_key),
                                                         std::move(request.key_fingerprint));
        co_return resolved;
    }
    case storage::models::AuthMethod::Agent:
        co_return std::unexpected(AppError::validation("SSH agent authentication is not enabled in Phase 4."));
    }
    // Reached only by a value that none of the cases names; it gives the coroutine a result on
    // that path too.
    co_return std::unexpected(AppError::validation("SSH agent authentication is not enabled in Phase 4."));
}

SshService::SshService(std::shared_ptr<keyring::KeyringService> secret_store, std::shared_ptr<storage::Pool> pool,
                       events::Emitter events)
    : SshService(std::make_shared<client::SshClientImpl>(), std::move(secret_store), std::move(pool),
                 std::move(events)) {}

// Takes the client from outside, so a caller can supply another implementation; the constructor
// above passes the standard one. The pending challenges are held through a shared pointer because
// each connect's trust callback keeps a copy of it.
SshService::SshService(std::shared_ptr<client::SshClient> client, std::shared_ptr<keyring::KeyringService> secret_store,
                       std::shared_ptr<storage::Pool> pool, events::Emitter events)
    : m_client(std::move(client)), m_registry(std::make_shared<registry::SessionRegistry>()),
      m_secret_store(std::move(secret_store)), m_pool(std::move(pool)),
      m_pending_host_keys(std::make_shared<PendingHostKeys>()), m_events(std::move(events)) {}

SshService::~SshService() {
    // The client's destructor waits for every session thread: end them first.
    if (!m_registry->list().empty())
        (void)m_registry->shutdown_all();
    // A connect waiting for the user could otherwise hold on for up to 300 seconds. Refusing the
    // challenges here, in the destructor's body, comes before the members, the client among them,
    // are destroyed.
    m_pending_host_keys->reject_all();
}

runtime::Task<Result<model::SessionInfo>> SshService::connect(model::ConnectRequest request) {
    // The request is passed as a copy because it is read again below.
    auto resolved = co_await resolve_credentials(m_secret_store, request);
    auto credentials = CO_TRY(std::move(resolved));

    // The callback captures copies of these instead of the service itself, and decide_host_key()
    // takes them by value. A decision still waiting for its answer therefore depends on neither
    // the service object nor the callback staying alive.
    auto events = m_events;
    auto pool = m_pool;
    auto pending = m_pending_host_keys;
    client::HostKeyTrust trust = [events, pool, pending](model::HostKeyChallenge challenge) {
        return decide_host_key(events, pool, pending, std::move(challenge));
    };
    // The request is copied, not moved, into the first field: the initializers run in order, and
    // host_label and the context read from it afterwards.
    client::ConnectParams params{
        .request = request,
        .credentials = std::move(credentials),
        .trust = std::move(trust),
        .session_id = storage::models::new_uuid(),
        .host_label = request.host_label,
        .sink = std::make_shared<UiEventSink>(m_events),
        .context = {request.host_id, m_pool},
    };
    // A failed connect returns from the check below, so only sessions that connected reach the
    // registry.
    auto connected = co_await m_client->connect(std::move(params));
    auto session = CO_TRY(std::move(connected));
    // Read before the handle is moved into the registry.
    auto info = session.info();
    m_registry->insert(std::move(session));
    co_return info;
}

// Reuses the host's most recently registered connected session if there is one, and otherwise
// loads the stored host and connects to it. The host id is taken by value because it must outlive
// the waits.
runtime::Task<Result<model::SessionInfo>> SshService::ensure_session_for_host(std::string host_id) {
    if (auto connected = session_for_host(host_id))
        co_return std::move(*connected);
    auto found = co_await storage::repositories::hosts::get_host(m_pool, host_id);
    auto host = CO_TRY(std::move(found));
    // A host whose credentials cannot be had fails here, before anything reaches the page.
    auto resolved = co_await resolve_credentials_for_host(m_secret_store, host, std::nullopt);
    if (!resolved)
        co_return std::unexpected(std::move(resolved).error());
    // No terminal is at hand to give a size, so the session starts at 80 by 24; resize() can
    // change it later.
    model::ConnectRequest request{.host_id = host.id,
                                  .host_label = host.label,
                                  .address = host.address,
                                  .port = host.port,
                                  .username = host.username,
                                  .auth_method = host.auth_method,
                                  .password = std::nullopt,
                                  .private_key = host.key_id,
                                  .key_fingerprint = std::nullopt,
                                  .cols = 80,
                                  .rows = 24};
    auto connecting = connect(std::move(request));
    co_return co_await std::move(connecting);
}

// Removing the handle first means that of two simultaneous calls only one gets it, and the other
// answers not found. The disconnect is only queued, so returning does not mean that the connection
// has closed. The removal event goes out after the queueing succeeded.
Result<void> SshService::disconnect(const std::string& session_id) {
    auto handle = m_registry->remove(session_id);
    if (!handle)
        return std::unexpected(AppError::not_found("Session"));
    TRY(handle->disconnect());
    UiEventSink(m_events).on_removed(session_id, model::DisconnectReason::User);
    return {};
}

// Only wakes the waiting decide_host_key(), which then stores the key and lets the connect go on.
// Success means the answer was handed over, not that the session is up. Not found covers an
// unknown session as well as a challenge already answered or timed out.
Result<void> SshService::accept_host_key(const std::string& session_id) {
    auto slot = m_pending_host_keys->take(session_id);
    if (!slot)
        return std::unexpected(AppError::not_found("Host key challenge"));
    slot->send(HostKeyDecision::Accept);
    return {};
}

// The waiting decision ends as a refusal and leaves the recorded keys untouched.
Result<void> SshService::reject_host_key(const std::string& session_id) {
    auto slot = m_pending_host_keys->take(session_id);
    if (!slot)
        return std::unexpected(AppError::not_found("Host key challenge"));
    slot->send(HostKeyDecision::Reject);
    return {};
}

// The lookup gives a copy of the handle, so this reads the session's state after the registry's
// lock has been released.
Result<model::SessionInfo> SshService::info(const std::string& session_id) const {
    auto handle = m_registry->get(session_id);
    if (!handle)
        return std::unexpected(AppError::not_found("Session"));
    return handle->info();
}

// The lookup goes by id alone and ignores the status, so a session that has ended but is still
// registered gets this far; the outcome is then whatever its handle reports.
Result<void> SshService::write(const std::string& session_id, std::string bytes) const {
    auto handle = m_registry->get(session_id);
    if (!handle)
        return std::unexpected(AppError::not_found("Session"));
    return handle->write(std::move(bytes));
}

Result<void> SshService::resize(const std::string& session_id, std::uint16_t cols, std::uint16_t rows) const {
    auto handle = m_registry->get(session_id);
    if (!handle)
        return std::unexpected(AppError::not_found("Session"));
    return handle->resize(cols, rows);
}

std::vector<model::SessionInfo> SshService::list() const {
    return m_registry->list();
}

std::optional<model::SessionHandle> SshService::live_session(const std::string& host_id) const {
    return m_registry->latest_connected(host_id);
}

// The info is read after the lookup has finished, so its status can already differ from the
// "connected" that selected the session.
std::optional<model::SessionInfo> SshService::session_for_host(const std::string& host_id) const {
    auto live = live_session(host_id);
    if (!live)
        return std::nullopt;
    return live->info();
}

// Moves from the local copy; the registry keeps its own handle. The session may be in any status,
// unlike with connected_handle().
Result<model::SessionHandle> SshService::handle(const std::string& session_id) const {
    auto handle = m_registry->get(session_id);
    if (!handle)
        return std::unexpected(AppError::not_found("Session"));
    return std::move(*handle);
}

// Looks up by host instead of session id and accepts only a connected session, the latest
// registered if there are several.
Result<model::SessionHandle> SshService::connected_handle(const std::string& host_id) const {
    auto live = live_session(host_id);
    if (!live)
        return std::unexpected(AppError::not_found("Active SSH session for host"));
    return std::move(*live);
}

// Parameters are by value so they survive the wait. OneshotJob applies max_bytes to stdout and
// stderr separately, so a cap of 1000 can return 2000 bytes in all, and it raises a timeout of 0
// to 1 ms.
runtime::Task<Result<model::ExecResult>> SshService::exec_on_host(std::string host_id, std::string command,
                                                                  std::uint64_t timeout_ms, std::size_t max_bytes,
                                                                  model::OutputCallback on_output) const {
    auto target = CO_TRY(connected_handle(host_id));
    auto reply = target.exec_oneshot(std::move(command), timeout_ms, max_bytes, std::move(on_output));
    auto answer = co_await runtime::receive(std::move(reply));
    // Empty means the reply was dropped without an answer. Failures of the command itself, such as
    // its timeout, arrive inside the answer and are passed on unchanged.
    if (!answer)
        co_return std::unexpected(AppError::conflict("SSH exec channel was dropped."));
    co_return std::move(*answer);
}

// Works like exec_on_host(): the request is handed to the session and this task waits for the
// reply. The upload's own errors come inside the answer; the conflict below stands for a reply
// that was dropped.
runtime::Task<Result<model::SftpUploadReport>> SshService::sftp_upload_dir(std::string host_id,
                                                                           model::SftpUploadRequest request) const {
    auto target = CO_TRY(connected_handle(host_id));
    auto reply = target.sftp_upload(std::move(request));
    auto answer = co_await runtime::receive(std::move(reply));
    if (!answer)
        co_return std::unexpected(AppError::conflict("SSH SFTP channel was dropped."));
    co_return std::move(*answer);
}

runtime::Task<Result<void>> SshService::start_session_forward(std::string session_id, std::string forward_id) const {
    auto read = co_await port_forward::get_forward(m_pool, std::move(forward_id));
    auto forward = CO_TRY(std::move(read));
    // Looked up after the storage read, so a session removed during that wait is reported as not
    // found.
    auto found = handle(session_id);
    auto target = CO_TRY(std::move(found));
    co_return target.start_forward(std::move(forward));
}

// Needs no storage read, since the id alone names the forward to the session.
Result<void> SshService::stop_session_forward(const std::string& session_id, std::string forward_id) const {
    auto target = TRY(handle(session_id));
    return target.stop_forward(std::move(forward_id));
}

Result<void> SshService::apply_session_forwards(const std::string& session_id) const {
    auto target = TRY(handle(session_id));
    return target.apply_enabled_forwards();
}

Result<std::vector<port_forward::runtime::ActivePortForward>> SshService::list_active_forwards(
    const std::string& session_id) const {
    // The result is a snapshot taken at the time of the call, so later changes to the forwards
    // don't show in it.
    auto target = TRY(handle(session_id));
    return target.active_forwards()->snapshot();
}

void SshService::shutdown_all() {
    // Taken before the registry's shutdown so that joining the threads shares its time instead of
    // adding to it. If the sessions end after 1.5 s, about 0.5 s is left for the joins.
    const auto deadline = std::chrono::steady_clock::now() + registry::shutdown_deadline;
    UiEventSink sink(m_events);
    // The registry's call runs once and returns after its wait, so the removal events follow the
    // whole shutdown. They cover the sessions that missed the deadline too.
    for (const auto& id : m_registry->shutdown_all())
        sink.on_removed(id, model::DisconnectReason::User);
    // Connects still waiting for a server-key decision fail now; the session threads that ended
    // within the deadline are joined, the others are not waited for.
    m_pending_host_keys->reject_all();
    (void)m_client->wait_for_sessions(deadline);
}

} // namespace services::ssh::service
