// ActiveForwards: the shared list behind port_forwards_active_list.
#include "services/port_forward/active.h"

#include <algorithm>

namespace services::port_forward::runtime {

// The search and the write share one lock, so two threads adding the same id cannot both append
// it. Replacing in place keeps the entry's position in the list.
void ActiveForwards::upsert(ActivePortForward entry) {
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_entries.begin(), m_entries.end(),
                              [&](const ActivePortForward& e) { return e.forward_id == entry.forward_id; });
    if (found != m_entries.end())
        *found = std::move(entry);
    else
        m_entries.push_back(std::move(entry));
}

void ActiveForwards::remove(const std::string& forward_id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const ActivePortForward& e) { return e.forward_id == forward_id; });
}

// The status is tested under the same lock as the removal. A "failed" entry stays, so its error
// can still be listed.
void ActiveForwards::remove_active(const std::string& forward_id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries,
                  [&](const ActivePortForward& e) { return e.forward_id == forward_id && e.status == "active"; });
}

// The copy is made before the lock is released; later changes do not reach it.
std::vector<ActivePortForward> ActiveForwards::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

} // namespace services::port_forward::runtime
