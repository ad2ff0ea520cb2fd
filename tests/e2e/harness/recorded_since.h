#pragma once
// What a row looks at after one run of several: the names the peers and stand-ins recorded from a
// moment on, the update check and the tool probes aside (they come before any step).
#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness/records.h"

namespace tessaly::e2e {

// Now in nanoseconds on the monotonic clock the records share.
inline long long monotonic_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The names recorded from `since` on, in time order, without the update check and the probes.
inline std::vector<std::string> recorded_since(const Timeline& timeline, long long since) {
  std::vector<std::string> names;
  for (const auto& event : timeline.sorted()) {
    const std::string& name = event.name;
    const bool probe = name.ends_with(" --version") || name.ends_with(" --client") ||
                       name.ends_with(" --short") || name == "terraform version";
    if (event.at >= since && !probe && name != "manifest GET") names.push_back(name);
  }
  return names;
}

}  // namespace tessaly::e2e
