/*
 * Collects named events with nanosecond times on the steady clock, possibly added out of order,
 * and checks them against an expected order. Timeline stores them unsorted; sorted() orders a copy
 * by time; text() and mismatch() both read that copy. text() renders it for failure messages;
 * mismatch() compares it against groups that must follow one another while the names inside a
 * group may come in any order.
 */
#include "e2e/harness/records.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace tessaly::e2e {
namespace {

// The names a group stands for, with their counts.
std::map<std::string, int> expand(const std::vector<std::string>& group) {
  // Entries without a star count once each, and repeated entries add up: {"x", "y*2", "x"} gives
  // x:2 and y:2.
  std::map<std::string, int> counts;
  for (const std::string& entry : group) {
    // rfind takes the last star, so only the digits after it are the count.
    const std::size_t star = entry.rfind('*');
    if (star == std::string::npos) {
      ++counts[entry];
    } else {
      counts[entry.substr(0, star)] += std::stoi(entry.substr(star + 1));
    }
  }
  return counts;
}

}  // namespace

void Timeline::add(long long at, std::string name) { m_events.push_back({at, std::move(name)}); }

void Timeline::add(std::chrono::steady_clock::time_point at, std::string name) {
  add(std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count(),
      std::move(name));
}

std::vector<Timeline::Event> Timeline::take(
    const std::function<bool(const std::string&)>& matches) {
  std::vector<Event> taken;
  // Matching events are moved out in their stored order and erased; the rest keep their order.
  std::erase_if(m_events, [&](Event& event) {
    if (!matches(event.name)) return false;
    taken.push_back(std::move(event));
    return true;
  });
  return taken;
}

std::vector<Timeline::Event> Timeline::sorted() const {
  std::vector<Event> events = m_events;
  // stable_sort keeps events with equal times in the order they were added.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.at < b.at; });
  return events;
}

std::string Timeline::text() const {
  std::string text;
  const auto events = sorted();
  // Times print relative to the earliest event, so the first line always shows 0.000 ms.
  const long long first = events.empty() ? 0 : events.front().at;
  // A run of one name is one line with its count.
  for (std::size_t i = 0; i < events.size();) {
    // Consecutive events with the same name collapse into one line: a, a, b prints "a ×2" and then
    // "b".
    std::size_t end = i + 1;
    while (end < events.size() && events[end].name == events[i].name) ++end;
    text += fmt::format("  {:9.3f} ms  {}{}\n", static_cast<double>(events[i].at - first) / 1e6,
                        events[i].name, end - i > 1 ? fmt::format(" ×{}", end - i) : "");
    i = end;
  }
  return text;
}

std::string mismatch(const Timeline& timeline,
                     const std::vector<std::vector<std::string>>& golden) {
  const std::vector<Timeline::Event> events = timeline.sorted();
  std::size_t at = 0;
  for (std::size_t index = 0; index < golden.size(); ++index) {
    std::map<std::string, int> left = expand(golden[index]);
    int size = 0;
    for (const auto& [name, count] : left) size += count;
    // Each group consumes exactly as many events as its counts add up to, in time order. For
    // golden {{"a","b"},{"c*2"}}, events a, b, c, c match; b, a, c fails because the timeline ends
    // inside the second group.
    for (int taken = 0; taken < size; ++taken, ++at) {
      if (at == events.size()) {
        return fmt::format("the timeline ends before group {} ({})", index + 1,
                           fmt::join(golden[index], ", "));
      }
      const auto found = left.find(events[at].name);
      // A name already used up in its group fails just like a name the group does not hold.
      if (found == left.end() || found->second == 0) {
        return fmt::format("event {} '{}' is not in group {} ({})", at + 1, events[at].name,
                           index + 1, fmt::join(golden[index], ", "));
      }
      --found->second;
    }
  }
  if (at != events.size()) {
    return fmt::format("event {} '{}' comes after the last group", at + 1, events[at].name);
  }
  return "";
}

}  // namespace tessaly::e2e
