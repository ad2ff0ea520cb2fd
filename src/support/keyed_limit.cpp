/*
 * Counts holders per key under one mutex: acquire waits on a condition variable until its key has
 * room, and each Slot's destructor releases it, erasing a key at zero and waking all waiters.
 */
#include "support/keyed_limit.h"

#include <algorithm>
#include <utility>

namespace tessaly {

// A limit of 0 becomes 1, so each key admits at least one holder.
KeyedLimit::KeyedLimit(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

// The moved-from slot's owner becomes null, so only the new slot releases the place.
KeyedLimit::Slot::Slot(Slot&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_key(std::move(other.m_key)) {}

KeyedLimit::Slot::~Slot() {
  if (m_owner != nullptr) m_owner->release(m_key);
}

std::optional<KeyedLimit::Slot> KeyedLimit::acquire(
    const std::string& key, const std::stop_token& stop,
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  const auto has_room = [&] {
    const auto held = m_held.find(key);
    return held == m_held.end() || held->second < m_limit;
  };
  // A stop request wakes the wait at once; it also wins over a free place.
  if (!m_freed.wait_until(lock, stop, deadline, has_room) || stop.stop_requested()) {
    return std::nullopt;
  }
  ++m_held[key];
  return Slot(this, key);
}

void KeyedLimit::release(const std::string& key) {
  {
    std::lock_guard lock(m_mutex);
    const auto held = m_held.find(key);
    if (--held->second == 0) m_held.erase(held);
  }
  m_freed.notify_all();
}

}  // namespace tessaly
