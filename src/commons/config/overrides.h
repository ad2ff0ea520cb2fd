#pragma once
// Process-wide set-once cells for values given on the command line: the registry host, user and
// password and the bundle catalogue path. Start-up sets each cell exactly when its option is
// given (an empty value included), before any other thread runs; afterwards they are only read.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "support/secret.h"

namespace tessaly::config {

template <typename T>
class SetOnceCell {
 public:
  // Stores the value; false (and nothing changes) when the cell was set before.
  bool set(T value) {
    int expected = k_unset;
    if (!m_state.compare_exchange_strong(expected, k_setting, std::memory_order_acq_rel)) {
      return false;
    }
    m_value = std::move(value);
    m_state.store(k_set, std::memory_order_release);
    return true;
  }

  // The value, or null while the cell is unset.
  const T* get() const {
    return m_state.load(std::memory_order_acquire) == k_set ? &*m_value : nullptr;
  }

 private:
  static constexpr int k_unset = 0;
  static constexpr int k_setting = 1;
  static constexpr int k_set = 2;
  std::atomic<int> m_state{k_unset};
  std::optional<T> m_value;
};

// --harbor-host, --harbor-username, --harbor-password, --bundle.
SetOnceCell<std::string>& harbor_host_override();
SetOnceCell<std::string>& harbor_username_override();
SetOnceCell<SecretString>& harbor_password_override();
SetOnceCell<std::filesystem::path>& bundle_path_override();

}  // namespace tessaly::config
