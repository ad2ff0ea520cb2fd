#pragma once
// Obtaining the configuration of a run: none when resuming (the saved one is used), the wizard's
// when no file is given, else the file's; then the --only step selection.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commons/config/config.h"
#include "commons/context/store/paths.h"
#include "support/result.h"

namespace tessaly {

// The error of the --only selection.
struct StepSelectionError {
  struct Duplicate {
    config::InstallStep step;
  };
  struct NonContiguous {
    config::InstallStep step;       // the last selected step before the gap
    config::InstallStep next_step;  // the first selected step after it
  };
  std::variant<Duplicate, NonContiguous> value;

  // "step 'vm' was specified more than once", "step selection is non-contiguous: 'kubeconfig'
  // cannot follow a gap after 'vm'".
  std::string to_string() const;
  // Duplicate("vm"), NonContiguous { step: Vm, next_step: Kubeconfig }.
  std::string debug_string() const;
};

// Checks the steps (the repeat check first), then returns them as a set; an empty list selects
// every step. A contiguous slice that does not start at vm passes here.
tl::expected<config::InstallStepSet, StepSelectionError> select_steps(
    const std::vector<config::InstallStep>& steps);

// What the command line says about the configuration.
struct ConfigurationRequest {
  bool continue_installation = false;
  std::optional<std::string> config_path;
  std::optional<std::vector<config::InstallStep>> only;
  // The run's state directory, where the wizard's configuration is saved.
  StateDir state_dir{std::filesystem::path()};
};

// The interactive wizard: builds a configuration from the operator's answers.
using ConfigurationWizard = std::function<Result<config::Config>(std::optional<config::Config>)>;

// None with --continue-installation; otherwise the configuration from the wizard (saved as
// config.yaml in the state directory) or from the file, with the selection applied.
Result<std::optional<config::Config>> load_configuration(const ConfigurationRequest& request,
                                                         const ConfigurationWizard& wizard);

}  // namespace tessaly
