#pragma once
// The stand-in program of tests/fakes installed under a tool's name (terraform, helm, ...) in a
// test's bin folder: the test writes its scenario and reads back the calls it recorded. See
// tests/fakes/README.md for the scenario's rules and the record's fields.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly::testing {

class StandIn {
 public:
  // Hard-links (or, across file systems, copies) the stand-in to `bin_dir`/`name`, creating
  // `bin_dir`, and gives it an empty scenario. Throws (failing the test) when that fails.
  static StandIn install(const std::filesystem::path& bin_dir, std::string_view name);

  // The installed program's path.
  const std::filesystem::path& program() const { return m_program; }

  // Replaces the scenario: {"record_env": [...], "record_files": [...], "rules": [...]}.
  void set_scenario(const nlohmann::json& scenario) const;

  // The calls recorded so far, in the order they started (a record still being written is left
  // out); a call that ended by itself (not killed) carries its "end" time.
  std::vector<nlohmann::json> calls() const;

  // Returns once `count` calls have been recorded (polling; a line being written as it is read
  // is read again). Bounded only by the test's own time limit.
  void wait_for_calls(std::size_t count) const;

 private:
  explicit StandIn(std::filesystem::path program) : m_program(std::move(program)) {}
  std::filesystem::path sibling(std::string_view suffix) const;

  std::filesystem::path m_program;
};

}  // namespace tessaly::testing
