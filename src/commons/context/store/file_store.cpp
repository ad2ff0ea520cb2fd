#include "commons/context/store/file_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "commons/context/install_context.h"
#include "support/files.h"
#include "support/log.h"
#include "support/text.h"
#include "support/uuid.h"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_log_target = "installer_commons::context::store::file_store";
// The reason given for a state file whose bytes are not UTF-8 (there is no OS error for it).
constexpr std::string_view k_not_utf8 = "stream did not contain valid UTF-8";

// A deployment-id file larger than this holds an id over the limit, whatever its blanks.
constexpr std::size_t k_max_deployment_id_file_size = 4096;
// A temporary file of an atomic write this old was left by a killed process: a write of a state
// file takes well under a second, and a younger one may belong to a run in another process.
constexpr std::chrono::minutes k_stale_temporary_age{10};

std::string shown(const fs::path& path) { return utf8_lossy(path.native()); }

// A state file's text. Neither text nor failure: the file does not exist. A failure is returned
// as its innermost cause alone (the OS text, the size limit, or the fixed text for bytes that
// are not UTF-8) with the errno behind it, if any.
struct TextRead {
  std::optional<std::string> text;
  std::optional<std::string> failure;
  int os_error = 0;
};

TextRead read_state_text(const fs::path& path, std::size_t max_bytes) {
  auto bytes = read_file(path, max_bytes, Links::Refuse);
  if (!bytes) {
    const int err = bytes.error().os_error();
    if (err == ENOENT) return {};
    return {std::nullopt, bytes.error().root_cause(), err};
  }
  if (!is_valid_utf8(*bytes)) return {std::nullopt, std::string(k_not_utf8)};
  return {std::move(*bytes), std::nullopt};
}

// A state file is replaced in place, never through a symbolic link.
Result<void> write_state_file(const fs::path& path, std::string_view text) {
  return write_file_atomic(path, text, 0600, ExistingMode::Replace, Links::Refuse);
}

Result<void> create_state_dir(const fs::path& state_dir) {
  TRY(create_private_directories(state_dir), "Failed to create state directory '{}'",
      shown(state_dir));
  return ok();
}

}  // namespace

SysNanos system_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Result<fs::path> write_config_file(const fs::path& state_dir, const config::Config& config,
                                   const ConfigCodec& codec) {
  TRY(create_state_dir(state_dir));
  TRY_ASSIGN(const std::string text, codec.serialize(config), "Failed to serialize config to YAML");
  const fs::path path = state_dir / k_config_file_name;
  TRY(write_state_file(path, text), "Failed to write config file '{}'", shown(path));
  return path;
}

FileStore::FileStore(const StateDir& state_dir, Clock clock, ConfigCodec codec)
    : m_state_dir(state_dir.path()), m_clock(std::move(clock)), m_codec(std::move(codec)) {}

std::string FileStore::debug_string() const {
  return fmt::format("FileStore {{ state_dir: {} }}", debug_quote(shown(m_state_dir)));
}

Result<void> FileStore::save(const InstallContext& context) {
  TRY(write_config_file(m_state_dir, context.config, m_codec));
  return write_meta(RunStatus::InProgress, m_clock(), context.state,
                    context.completed_steps_hashes);
}

Result<void> FileStore::save_meta(const Meta& meta) {
  return write_meta(meta.status, meta.modified_at, meta.data, meta.completed_steps_hashes);
}

Result<void> FileStore::write_meta(RunStatus status, SysNanos modified_at, const State& data,
                                   const StepHashes& hashes) {
  TRY(create_state_dir(m_state_dir));
  TRY_ASSIGN(const std::string text, meta_to_yaml(status, modified_at, data, hashes),
             "Failed to serialize meta.yaml");
  const fs::path path = file(k_meta_file_name);
  TRY(write_state_file(path, text), "Failed to write meta file '{}'", shown(path));
  return ok();
}

Result<std::optional<Meta>> FileStore::load() {
  const std::string_view state_files[] = {k_config_file_name, k_meta_file_name,
                                          k_deployment_id_file_name};
  remove_stale_write_temporaries(m_state_dir, state_files, k_stale_temporary_age);

  const fs::path meta_path = file(k_meta_file_name);
  TextRead meta_text = read_state_text(meta_path, k_max_config_file_size);
  if (meta_text.failure) {
    return Error::format("Failed to read meta file '{}': {}", shown(meta_path), *meta_text.failure);
  }
  if (!meta_text.text) return std::optional<Meta>();
  TRY_ASSIGN(Meta meta, meta_from_yaml(*meta_text.text), "Failed to parse meta file '{}'",
             shown(meta_path));

  const fs::path config_path = file(k_config_file_name);
  struct stat config_info {};
  if (::lstat(config_path.c_str(), &config_info) != 0) return std::optional<Meta>(std::move(meta));
  auto config_bytes = read_file(config_path, k_max_config_file_size, Links::Refuse);
  if (!config_bytes) {
    return std::move(config_bytes.error())
        .context(fmt::format("Failed to read config file '{}'", shown(config_path)));
  }
  if (!is_valid_utf8(*config_bytes)) {
    return Error(std::string(k_not_utf8))
        .context(fmt::format("Failed to read config file '{}'", shown(config_path)));
  }
  auto config = m_codec.parse(*config_bytes);
  if (config) {
    meta.config = std::move(*config);
  } else {
    log::warn(k_log_target,
              "Failed to parse config file '{}': {}; the saved state is loaded without its "
              "configuration",
              shown(config_path), config.error().chain());
  }
  return std::optional<Meta>(std::move(meta));
}

Result<bool> FileStore::has_state() {
  // lstat: a link there counts too, and load then refuses it by name.
  struct stat st {};
  return ::lstat(file(k_meta_file_name).c_str(), &st) == 0;
}

Result<void> FileStore::clear() {
  const fs::path path = file(k_meta_file_name);
  // unlink, not std::filesystem::remove: that would also delete an empty directory named so.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::format("Failed to remove '{}': {}", shown(path), os_error_text(errno));
  }
  return ok();
}

Result<void> FileStore::mark_completed(const InstallContext& context) {
  return mark_status(context, RunStatus::Completed);
}

Result<void> FileStore::mark_failed(const InstallContext& context) {
  return mark_status(context, RunStatus::Failed);
}

Result<void> FileStore::mark_status(const InstallContext& context, RunStatus status) {
  TRY_ASSIGN(const bool exists, has_state());
  if (!exists) return ok();
  return write_meta(status, m_clock(), context.state, context.completed_steps_hashes);
}

Result<std::string> FileStore::deployment_id() {
  const fs::path path = file(k_deployment_id_file_name);
  const TextRead existing = read_state_text(path, k_max_deployment_id_file_size);
  if (existing.failure && existing.os_error != EFBIG) {
    return Error::format("Failed to read deployment id file '{}': {}", shown(path),
                         *existing.failure);
  }
  const std::string_view kept = existing.text ? trim_unicode_whitespace(*existing.text) : "";
  if (existing.failure || kept.size() > k_max_deployment_id_size) {
    log::warn(k_log_target,
              "The deployment id in '{}' is longer than {} bytes; a new one replaces it",
              shown(path), k_max_deployment_id_size);
  } else if (!kept.empty()) {
    return std::string(kept);
  }
  std::string id = Uuid::v4().to_string();
  TRY(create_state_dir(m_state_dir));
  TRY(write_state_file(path, id), "Failed to write deployment id file '{}'", shown(path));
  return id;
}

}  // namespace tessaly
