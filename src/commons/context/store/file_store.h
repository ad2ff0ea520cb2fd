#pragma once
// FileStore: the Store over a state directory holding config.yaml, meta.yaml and deployment-id.
// Directories it creates are 0700; the three files are written 0600, config.yaml and meta.yaml
// (and deployment-id) atomically, so a crash mid-write leaves the old file or the new one.
// The store itself takes no lock: the run holds the state directory's (StateDirLock).
// Every file is read without blocking and only when it is a regular file: config.yaml and
// meta.yaml up to k_max_config_file_size, deployment-id up to 4 KiB. A symbolic link in place
// of one of them is neither read nor written through: the read or write fails naming the file.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "commons/config/config.h"
#include "commons/context/meta.h"
#include "commons/context/store/config_codec.h"
#include "commons/context/store/paths.h"
#include "commons/context/store/store.h"

namespace tessaly {

// The largest configuration or run state file read (a --config file, config.yaml, meta.yaml):
// eight times a configuration of thousands of nodes, and a bound on the memory one read takes.
inline constexpr std::size_t k_max_config_file_size = std::size_t{8} << 20;
// The longest deployment id kept; a longer one is replaced like an empty one.
inline constexpr std::size_t k_max_deployment_id_size = 256;

using Clock = std::function<SysNanos()>;

// The system clock at nanosecond resolution.
SysNanos system_now();

// Writes `config` to `state_dir`/config.yaml: creates the directory ("Failed to create state
// directory '{}'"), renders the text ("Failed to serialize config to YAML") and writes the file
// ("Failed to write config file '{}'"), each with its cause. Returns the file's path.
Result<std::filesystem::path> write_config_file(const std::filesystem::path& state_dir,
                                                const config::Config& config,
                                                const ConfigCodec& codec = default_config_codec());

class FileStore final : public Store {
 public:
  // `state_dir` is normalised (a path given as it is becomes a StateDir); touches no file.
  explicit FileStore(const StateDir& state_dir, Clock clock = system_now,
                     ConfigCodec codec = default_config_codec());

  const std::filesystem::path& state_dir() const { return m_state_dir; }

  // `FileStore { state_dir: "…" }`.
  std::string debug_string() const override;
  Result<void> save(const InstallContext& context) override;
  // First removes the temporary files that a killed write of one of the three files left behind
  // (those untouched for 10 minutes; a younger one may be another run's write in progress).
  Result<std::optional<Meta>> load() override;
  Result<bool> has_state() override;
  Result<void> clear() override;
  Result<void> mark_completed(const InstallContext& context) override;
  Result<void> mark_failed(const InstallContext& context) override;
  // An id longer than k_max_deployment_id_size (once trimmed), or a file over 4 KiB, is
  // replaced like an empty one, with a warn line.
  Result<std::string> deployment_id() override;

  // Writes meta.yaml (its config is not written): "Failed to create state directory '{}'",
  // "Failed to serialize meta.yaml" or "Failed to write meta file '{}'", each with its cause.
  Result<void> save_meta(const Meta& meta);

 private:
  Result<void> write_meta(RunStatus status, SysNanos modified_at, const State& data,
                          const StepHashes& hashes);
  Result<void> mark_status(const InstallContext& context, RunStatus status);
  std::filesystem::path file(std::string_view name) const { return m_state_dir / name; }

  std::filesystem::path m_state_dir;
  Clock m_clock;
  ConfigCodec m_codec;
};

}  // namespace tessaly
