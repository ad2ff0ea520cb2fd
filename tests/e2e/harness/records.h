#pragma once
// What the peers and stand-ins of a run recorded, as one timeline on the monotonic clock they all
// share, and the matcher that holds it against a golden order: groups in order, the events of a
// group in any order among themselves.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::e2e {

class Timeline {
 public:
  struct Event {
    long long at = 0;  // nanoseconds on the monotonic clock
    std::string name;
  };

  void add(long long at, std::string name);
  void add(std::chrono::steady_clock::time_point at, std::string name);
  // Removes the events whose name `matches` and returns them.
  std::vector<Event> take(const std::function<bool(const std::string&)>& matches);
  // The events by time.
  std::vector<Event> sorted() const;
  // One event a line, for a failure message.
  std::string text() const;

 private:
  std::vector<Event> m_events;
};

// "" when the timeline, by time, is the golden groups one after another (each group's names in
// any order; "name*N" stands for N events of that name), else what differs and where.
std::string mismatch(const Timeline& timeline, const std::vector<std::vector<std::string>>& golden);

}  // namespace tessaly::e2e
