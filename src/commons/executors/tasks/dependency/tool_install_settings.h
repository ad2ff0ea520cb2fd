#pragma once
// Every limit, cap and protocol of the tool check in one value; tests pass small ones.

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaly {

struct ToolInstallSettings {
  std::chrono::milliseconds probe_timeout{std::chrono::seconds(30)};
  std::size_t probe_output_cap = 1 << 20;  // per stream
  std::chrono::milliseconds install_timeout{std::chrono::minutes(15)};
  std::chrono::milliseconds install_kill_grace{std::chrono::seconds(5)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  // A download slower than low_speed_bytes per second for low_speed_time is aborted.
  long low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  std::uint64_t body_cap = 512ull << 20;  // downloads and extracted entries
  std::uint64_t checksum_cap = 1 << 20;
  // libcurl protocol lists for requests and redirects.
  std::string protocols = "https";
};

}  // namespace tessaly
