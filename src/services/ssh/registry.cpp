// SessionRegistry and the exit's bounded shutdown of every session.
#include "services/ssh/registry.h"

#include <chrono>

#include "log/log.h"

namespace services::ssh::registry {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::services::ssh::registry";
// A status change between reading and waiting is seen at the latest after this.
constexpr std::chrono::milliseconds status_poll{25};

// Disconnected and Failed are the end states shutdown_all() waits for; a handle in another status
// keeps it waiting.
bool has_ended(const model::SessionHandle& handle) {
    const auto status = handle.info().status;
    return status == model::SessionStatus::Disconnected || status == model::SessionStatus::Failed;
}

} // namespace

void SessionRegistry::insert(model::SessionHandle handle) {
    std::lock_guard lock(m_mutex);
    // The id is taken out first because the next statement moves the handle into its entry.
    auto id = handle.id();
    // Registering A, B and then A again from a fresh registry leaves B with 1 and A with 2, so A
    // counts as the latest.
    m_sessions.insert_or_assign(std::move(id), Entry{std::move(handle), m_next_sequence++});
}

std::optional<model::SessionHandle> SessionRegistry::get(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return std::nullopt;
    return found->second.handle;
}

std::optional<model::SessionHandle> SessionRegistry::remove(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto found = m_sessions.find(id);
    if (found == m_sessions.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the entry.
    auto handle = std::move(found->second.handle);
    m_sessions.erase(found);
    return handle;
}

std::vector<model::SessionInfo> SessionRegistry::list() const {
    std::lock_guard lock(m_mutex);
    std::vector<model::SessionInfo> infos;
    infos.reserve(m_sessions.size());
    for (const auto& [id, entry] : m_sessions)
        infos.push_back(entry.handle.info());
    return infos;
}

std::optional<model::SessionHandle> SessionRegistry::latest_connected(const std::string& host_id) const {
    std::lock_guard lock(m_mutex);
    const Entry* latest = nullptr;
    for (const auto& [id, entry] : m_sessions) {
        // An entry older than the current candidate can't win, so its info is not read. With a
        // candidate at 5, entry 3 is skipped, while entry 7 replaces it only if host and status
        // match.
        if (latest && entry.sequence < latest->sequence)
            continue;
        const auto info = entry.handle.info();
        if (info.host_id == host_id && info.status == model::SessionStatus::Connected)
            latest = &entry;
    }
    if (!latest)
        return std::nullopt;
    // The pointer refers into the map, so the handle is copied out while the lock is still held.
    return latest->handle;
}

std::vector<std::string> SessionRegistry::shutdown_all() {
    // Working on copies lets the waiting below run without the lock, so other threads can still
    // use the registry.
    std::vector<model::SessionHandle> handles;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_sessions)
            handles.push_back(entry.handle);
    }
    std::vector<std::string> ids;
    for (const auto& handle : handles)
        ids.push_back(handle.id());

    // Every disconnect is queued before the first wait, so the sessions close side by side. One
    // that could not be queued is logged and still waited for.
    for (const auto& handle : handles) {
        if (auto queued = handle.disconnect(); !queued)
            logging::warn(log_target, "failed to dispatch disconnect",
                          {{"session", handle.id()}, {"error", queued.error().debug()}});
    }

    // One deadline covers all handles: if the first takes 1.5 s, the rest share 0.5 s. Once it has
    // passed, a session that has ended still passes silently and any other is logged and left.
    const auto deadline = std::chrono::steady_clock::now() + shutdown_deadline;
    for (const auto& handle : handles) {
        while (!has_ended(handle)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                logging::warn(log_target, "shutdown deadline reached", {{"session", handle.id()}});
                break;
            }
            handle.wait_status_change(status_poll);
        }
    }

    // Sessions that missed the deadline are dropped too, and their ids are in the result.
    std::lock_guard lock(m_mutex);
    m_sessions.clear();
    return ids;
}

} // namespace services::ssh::registry
