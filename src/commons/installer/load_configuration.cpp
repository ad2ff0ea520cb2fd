/*
 * Resolves a run's configuration: none when resuming, the wizard's (written to the state
 * directory) when no path is given, else a YAML file checked for size, UTF-8 and unknown keys. A
 * given --only list is then checked by select_steps and replaces install_steps.
 */
#include "commons/installer/load_configuration.h"

#include <algorithm>

#include <fmt/format.h>

#include "commons/config/yaml/config_yaml.h"
#include "commons/context/store/file_store.h"
#include "support/env.h"
#include "support/files.h"
#include "support/log.h"
#include "support/shown_name.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target = "tessaly_installer_cli";
constexpr std::string_view k_config_target = "installer_commons::config::app_config";

// A key the configuration does not know is ignored, as older and newer files must keep loading,
// but named: it is most often a typo or a block indented under the wrong parent.
void warn_unknown_key(const std::string& path, const yaml::UnknownKey& key) {
  const std::string under = key.path == "." ? "" : fmt::format(" under '{}'", key.path);
  const std::string hint =
      key.suggestion.empty() ? "" : fmt::format("; did you mean '{}'?", key.suggestion);
  log::warn(
      k_config_target, "Ignoring unknown key '{}'{} in config file '{}' at line {} column {}{}",
      shown_name(key.key), under, shown_name(path), key.mark.line + 1, key.mark.column + 1, hint);
}

Result<config::Config> read_config_file(const std::string& path) {
  // Reading stops at k_max_config_file_size; only the root cause goes into the message.
  auto text = read_file(path, k_max_config_file_size);
  if (!text) {
    return Error::format("Failed to read config file '{}': {}", shown_name(path),
                         text.error().root_cause());
  }
  if (!is_valid_utf8(*text)) {
    return Error::format("Failed to read config file '{}': stream did not contain valid UTF-8",
                         shown_name(path));
  }
  std::vector<yaml::UnknownKey> unknown;
  auto parsed = config::config_from_yaml_str(*text, unknown);
  if (!parsed) return Error::format("Failed to parse YAML config: {}", parsed.error().chain());
  // Warnings come only after a successful parse, so a file that fails to parse names no unknown
  // keys.
  for (const auto& key : unknown) warn_unknown_key(path, key);
  return parsed;
}

}  // namespace

std::string StepSelectionError::to_string() const {
  if (const auto* duplicate = std::get_if<Duplicate>(&value)) {
    return fmt::format("step '{}' was specified more than once",
                       config::install_step_text(duplicate->step));
  }
  const auto& gap = std::get<NonContiguous>(value);
  return fmt::format("step selection is non-contiguous: '{}' cannot follow a gap after '{}'",
                     config::install_step_text(gap.next_step), config::install_step_text(gap.step));
}

std::string StepSelectionError::debug_string() const {
  if (const auto* duplicate = std::get_if<Duplicate>(&value)) {
    return fmt::format("Duplicate(\"{}\")", config::install_step_text(duplicate->step));
  }
  const auto& gap = std::get<NonContiguous>(value);
  return fmt::format("NonContiguous {{ step: {}, next_step: {} }}",
                     config::install_step_debug_name(gap.step),
                     config::install_step_debug_name(gap.next_step));
}

tl::expected<config::InstallStepSet, StepSelectionError> select_steps(
    const std::vector<config::InstallStep>& steps) {
  if (steps.empty()) {
    return config::default_install_steps();
  }
  config::InstallStepSet set;
  for (const auto step : steps) {
    if (set.insert(step)) {
      return tl::unexpected(StepSelectionError{StepSelectionError::Duplicate{step}});
    }
  }
  // Walk the sorted steps beside the pipeline, from the first selected step on.
  std::optional<config::InstallStep> previous;
  for (const auto step : set) {
    // Each step's enum value must be the previous one's plus one: if vm, k8s and kubeconfig have
    // consecutive values, {vm, kubeconfig} fails with NonContiguous{vm, kubeconfig} while {k8s,
    // kubeconfig} passes.
    if (previous && static_cast<int>(step) != static_cast<int>(*previous) + 1) {
      return tl::unexpected(StepSelectionError{StepSelectionError::NonContiguous{*previous, step}});
    }
    previous = step;
  }
  return set;
}

Result<std::optional<config::Config>> load_configuration(const ConfigurationRequest& request,
                                                         const ConfigurationWizard& wizard) {
  // Returns before --only is looked at, so a selection given with a resume is neither checked nor
  // applied.
  if (request.continue_installation) return std::optional<config::Config>();

  config::Config config;
  if (!request.config_path) {
    log::info(k_target, "No --config provided; launching interactive configuration wizard");
    auto built = wizard(std::nullopt);
    if (!built) return Error::format("Wizard failed: {}", built.error().message());
    // A write failure returns early, so the wizard's configuration is used only once it is saved.
    TRY_ASSIGN(const auto written, write_config_file(request.state_dir.path(), *built));
    log::info(k_target, "\u2713 Configuration saved to {}", shown_name(written.native()));
    config = std::move(*built);
  } else {
    const std::string path = expand_tilde_text(*request.config_path);
    log::info(k_config_target, "Loading config from: {}", shown_name(path));
    auto loaded = read_config_file(path);
    if (!loaded) {
      log::error(k_target, "Failed to load configuration: {}", loaded.error().message());
      // Logged here and also returned; the caller adds the kind.
      return loaded.error();
    }
    log::info(k_target, "\u2713 Configuration loaded successfully");
    config = std::move(*loaded);
  }

  if (request.only) {
    auto selected = select_steps(*request.only);
    // Only the user text survives; a rejected selection discards the configuration, though a
    // wizard file already written stays on disk.
    if (!selected) return Error(selected.error().to_string());
    config.install_steps = *selected;
  }
  return std::optional<config::Config>(std::move(config));
}

}  // namespace tessaly
