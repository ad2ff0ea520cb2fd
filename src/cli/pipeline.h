#pragma once
// What this build plugs into the installation run: the steps it has and the wizard.

#include "commons/installer/run_installation.h"

namespace tessaly::cli {

// The pipeline's steps available in this build; the rest are left out with a warning.
PipelineFactories pipeline_factories();

// The interactive wizard on standard input and standard error, its summary on standard output. An
// interrupt ends a pending prompt at once with an error, the terminal restored.
ConfigurationWizard configuration_wizard();

}  // namespace tessaly::cli
