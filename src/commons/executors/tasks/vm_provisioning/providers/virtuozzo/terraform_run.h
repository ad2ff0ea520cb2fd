#pragma once
// How the Terraform run starts terraform and how long it lets it work.

#include <chrono>
#include <string>

namespace tessaly {

struct TerraformSettings {
  // A name looked up on PATH, or a path.
  std::string program = "terraform";
  // apply's limit, counted from its start.
  std::chrono::milliseconds apply_time_limit = std::chrono::minutes(15);
  // Between the interrupt of a stopped terraform and its kill.
  std::chrono::milliseconds interrupt_grace_period = std::chrono::minutes(2);
};

}  // namespace tessaly
