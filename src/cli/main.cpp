// Entry point of tessaly-installer-cli.

#include "cli/app.h"
#include "cli/pipeline.h"

int main(int argc, char** argv) {
  using namespace tessaly;
  // The value run_main returns becomes the exit status of the process.
  return cli::run_main(
      argc, argv,
      RunServices{cli::configuration_wizard(), cli::pipeline_factories(), default_tool_check()});
}
