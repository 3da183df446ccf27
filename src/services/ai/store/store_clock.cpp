/*
 * Holds one replaceable clock function for the whole process behind a mutex; ScopedClock swaps it
 * in its constructor and restores it in its destructor, so nested guards must end in reverse
 * order.
 */
#include "services/ai/store/store_clock.h"

#include <mutex>
#include <utility>

#include "storage/models/clock.h"

namespace services::ai::store {

namespace {

std::mutex clock_mutex;
std::function<Result<std::int64_t>()> clock = [] { return storage::models::now_epoch_seconds(); };

} // namespace

std::int64_t now_or_zero() {
    std::function<Result<std::int64_t>()> current;
    {
        std::lock_guard lock(clock_mutex);
        // Copied so that the clock runs after the lock is released and does not block other
        // readers.
        current = clock;
    }
    auto now = current();
    return now ? *now : 0;
}

ScopedClock::ScopedClock(std::function<Result<std::int64_t>()> replacement) {
    std::lock_guard lock(clock_mutex);
    m_previous = std::exchange(clock, std::move(replacement));
}

ScopedClock::~ScopedClock() {
    std::lock_guard lock(clock_mutex);
    clock = std::move(m_previous);
}

} // namespace services::ai::store
