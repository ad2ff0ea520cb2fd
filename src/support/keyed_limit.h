#pragma once
// KeyedLimit: at most a fixed number of holders per key at once, a counting semaphore per key
// (made on first use, dropped when its last holder leaves), for the jobs of one fan-out that
// must not crowd one peer.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

namespace tessaly {

class KeyedLimit {
 public:
  // `limit` holders per key; 0 counts as 1.
  explicit KeyedLimit(std::size_t limit);
  KeyedLimit(const KeyedLimit&) = delete;
  KeyedLimit& operator=(const KeyedLimit&) = delete;

  // A held place of one key, given back when the slot is released. It must not outlive its
  // KeyedLimit.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class KeyedLimit;
    Slot(KeyedLimit* owner, std::string key) : m_owner(owner), m_key(std::move(key)) {}

    KeyedLimit* m_owner;
    std::string m_key;
  };

  // Waits until `key` has fewer than `limit` holders and takes a place. Nothing when stop is
  // requested (also before the wait) or the deadline passes first.
  std::optional<Slot> acquire(const std::string& key, const std::stop_token& stop,
                              std::chrono::steady_clock::time_point deadline);

 private:
  void release(const std::string& key);

  const std::size_t m_limit;
  std::mutex m_mutex;
  std::condition_variable_any m_freed;
  std::unordered_map<std::string, std::size_t> m_held;
};

}  // namespace tessaly
