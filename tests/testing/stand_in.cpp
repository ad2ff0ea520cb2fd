/*
 * Installs the recording program under a tool's name and talks to it through files beside the
 * installed path. The test writes <name>.scenario.json, and the program appends records to
 * <name>.calls.jsonl: one when a call starts and one carrying "end_of" when it ends. calls()
 * merges each end record into the start records with the same pid.
 */
#include "testing/stand_in.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

namespace tessaly::testing {

StandIn StandIn::install(const std::filesystem::path& bin_dir, std::string_view name) {
  std::filesystem::create_directories(bin_dir);
  const std::filesystem::path program = bin_dir / name;
  std::error_code ec;
  // A hard link fails across file systems; copy_file is then used, and it throws when it fails.
  std::filesystem::create_hard_link(TESSALY_STAND_IN_PROGRAM, program, ec);
  if (ec) {
    std::filesystem::copy_file(TESSALY_STAND_IN_PROGRAM, program);
  }
  StandIn stand_in(program);
  // The program has a scenario from the moment it is installed.
  stand_in.set_scenario(nlohmann::json::object());
  return stand_in;
}

std::filesystem::path StandIn::sibling(std::string_view suffix) const {
  return m_program.parent_path() / (m_program.filename().string() + std::string(suffix));
}

void StandIn::set_scenario(const nlohmann::json& scenario) const {
  std::ofstream out(sibling(".scenario.json"), std::ios::trunc);
  out << scenario.dump();
  // Flushing reports a failed write, so an unwritable scenario fails the test.
  if (!out.flush()) {
    throw std::runtime_error("cannot write the scenario of " + m_program.string());
  }
}

std::vector<nlohmann::json> StandIn::calls() const {
  std::vector<nlohmann::json> calls;
  std::ifstream in(sibling(".calls.jsonl"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every record ends with its newline; text after the last one is a record still being written.
  std::size_t from = 0;
  for (std::size_t to; (to = text.find('\n', from)) != std::string::npos; from = to + 1) {
    auto record = nlohmann::json::parse(text.substr(from, to - from));
    if (!record.contains("end_of")) {
      calls.push_back(std::move(record));
      continue;
    }
    // The end time goes to every earlier call with that pid that has no end yet.
    for (auto& call : calls) {
      if (call["pid"] == record["end_of"] && !call.contains("end")) {
        call["end"] = record["end"];
      }
    }
  }
  return calls;
}

void StandIn::wait_for_calls(std::size_t count) const {
  // Polls every 20 ms, with no timeout of its own.
  for (;;) {
    if (calls().size() >= count) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessaly::testing
