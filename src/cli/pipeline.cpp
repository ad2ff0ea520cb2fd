#include "cli/pipeline.h"

namespace tessaly::cli {

PipelineFactories pipeline_factories() { return {}; }

ConfigurationWizard configuration_wizard() {
  return [](const std::optional<config::Config>&) -> Result<config::Config> {
    return Error(
        "the interactive configuration wizard is not available in this build; pass --config "
        "<file>");
  };
}

}  // namespace tessaly::cli
