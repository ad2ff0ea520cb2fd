// Values that helm or a node would read as something else, in the simulated data centre (the
// stand-ins in record mode), each row in its own process: a catalogue chart named like one of
// helm's options, and registry hosts that are not host[:port] from each of their sources. The run
// ends at the checks with exit status 64 naming the value, and nothing is called.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/recorded_since.h"
#include "e2e/harness/site.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

// Where the hostile value comes from.
enum class Hostile {
  ChartName,       // a --bundle catalogue with a chart named like an option
  HostVariable,    // INSTALLER_HARBOR_HOST
  HostOption,      // --harbor-host
  HostOnTheNodes,  // INSTALLER_HARBOR_HOST on a run that installs RKE2 and no bundle
};

struct HostileRow {
  const char* name;
  Hostile hostile;
  std::string shown;  // the configuration error's text form
};

void PrintTo(const HostileRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* k_bundle_id = "0b9f5c3e-7d2a-4e61-9a8b-1c2d3e4f5a6b";

class HostileValues : public DatacentreTest, public ::testing::WithParamInterface<HostileRow> {
 protected:
  // The configuration, the arguments and the environment of the row's run.
  void arrange(Hostile hostile) {
    std::string config;
    if (hostile == Hostile::HostOnTheNodes) {
      ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
      ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
      config = k8s_installation_config(false);
    } else {
      ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
      config = existing_cluster_config(ExistingAuth::KubeconfigFile);
    }
    switch (hostile) {
      case Hostile::ChartName: {
        const auto catalogue = m_layout.inputs() / "catalogue.yaml";
        testing::write_text(catalogue,
                            fmt::format("bundles:\n  - id: {}\n    name: Demo\n    version: '1'\n"
                                        "    namespace: demo\n    description: d\n    charts:\n"
                                        "      - name: '--post-renderer=/bin/true'\n"
                                        "        version: 1.0.0\n"
                                        "        uri: oci://registry.e2e.test/charts/web\n",
                                        k_bundle_id));
        config += fmt::format("products:\n  bundles_to_install: [{}]\n", k_bundle_id);
        m_args = {"--bundle", catalogue.string()};
        break;
      }
      case Hostile::HostVariable:
        config += bundles_selection(Bundles::One);
        m_env = {{"INSTALLER_HARBOR_HOST", "--registry-config=/x"}};
        break;
      case Hostile::HostOption:
        config += bundles_selection(Bundles::One);
        m_args = {"--harbor-host", "registry.e2e.test?x=1"};
        break;
      case Hostile::HostOnTheNodes:
        m_env = {{"INSTALLER_HARBOR_HOST", "registry e2e.test"}};
        break;
    }
    m_args.insert(m_args.begin(), {"-c", write_config(config)});
  }

  std::vector<std::string> m_args;
  std::vector<std::pair<std::string, std::string>> m_env;
};

TEST_P(HostileValues, EndAtTheChecksNamingTheValueWithNothingCalled) {
  const HostileRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(arrange(row.hostile));
  const long long since = monotonic_now();
  const RunOutcome outcome = run(m_args, m_env);
  ASSERT_EQ(outcome.exit_code, 64) << outcome.log;
  EXPECT_THAT(outcome.log,
              HasSubstr("Installation could not start: configuration error: " + row.shown));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, false), ::testing::IsEmpty());
  EXPECT_THAT(recorded_since(timeline(), since),
              ::testing::ElementsAre("event installer.installation_canceled"));
}

const HostileRow k_hostile_rows[] = {
    {"chart_named_like_an_option", Hostile::ChartName,
     "InvalidCatalogueValue { scope: \"chart.--post-renderer=/bin/true\", field: \"release "
     "name\", value: \"--post-renderer=/bin/true\" }"},
    {"registry_host_variable_like_an_option", Hostile::HostVariable,
     "InvalidHarborHost { source: \"INSTALLER_HARBOR_HOST\", value: \"--registry-config=/x\" }"},
    {"registry_host_option_with_a_query", Hostile::HostOption,
     "InvalidHarborHost { source: \"--harbor-host\", value: \"registry.e2e.test?x=1\" }"},
    {"registry_host_with_a_blank_for_the_nodes", Hostile::HostOnTheNodes,
     "InvalidHarborHost { source: \"INSTALLER_HARBOR_HOST\", value: \"registry e2e.test\" }"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileValues, ::testing::ValuesIn(k_hostile_rows),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tessaly::e2e
