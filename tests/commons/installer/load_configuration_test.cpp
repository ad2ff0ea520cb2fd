// Loading the operator's configuration file: a key the configuration does not know is named in
// one warning, between the load's own lines, and the load goes on.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commons/installer/load_configuration.h"
#include "support/files.h"
#include "testing/log_capture.h"

namespace tessaly {
namespace {

TEST(LoadConfiguration, WarnsOfEachUnknownKey) {
  const TempDir dir = TempDir::create("load-configuration-").value();
  const std::string path = (dir.path() / "config.yaml").native();
  std::ofstream(path) << "settings:\n  name: n\n  env: e\n  vm_config: {worker_count: 2}\n"
                         "instal_steps: [vm]\n";
  const test::LogCapture log;
  ConfigurationRequest request;
  request.config_path = path;

  const auto loaded = load_configuration(request, {});

  ASSERT_TRUE(loaded) << loaded.error().chain();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->settings.name, "n");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO Loading config from: " + path,
                             "WARN Ignoring unknown key 'vm_config' under 'settings' in config "
                             "file '" +
                                 path + "' at line 4 column 3",
                             "WARN Ignoring unknown key 'instal_steps' in config file '" + path +
                                 "' at line 5 column 1; did you mean 'install_steps'?",
                             "INFO \u2713 Configuration loaded successfully",
                         }));
}

}  // namespace
}  // namespace tessaly
