// Bad input from the operator, a tool, a node or the state directory, in the simulated data
// centre (the stand-ins in record mode), each row in its own process: the run ends with the kind's
// exit code and a message that says what was wrong, and loses or leaves nothing it should not.
#include <filesystem>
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

// Selects what start_site brings up. ExistingCluster runs only the API on the workstation. The
// other three start nodes with the API on the first one, and K8sInstallationBundles also appends
// the bundle selection to its configuration.
enum class BadSite { FullInstall, K8sInstallation, K8sInstallationBundles, ExistingCluster };

// Each value is one way spoil() corrupts an input after the site is started and before the checked
// run. MetaTruncated itself performs a whole failing run to leave a state behind.
enum class Spoil {
  CloudPasswordUnset,
  OutputNotJson,
  OutputWithoutAllVms,
  OutputRoleCapitalised,
  EchoOtherText,
  Rke2Empty,
  Rke2TwoDocuments,
  Rke2NoCurrentContext,
  RepoListNotJson,
  MetaTruncated,
};

// What the row checks was not lost or left.
enum class Kept {
  OnlyDeploymentId,    // the state holds the deployment id alone
  NoMachinesNoTfvars,  // no machine saved, no terraform.tfvars anywhere in the state
  NoPlaybook,          // Ansible never ran
  OperatorKubeconfig,  // the operator's kubeconfig byte for byte
  NoRelease,           // no release installed, upgraded or removed
  MetaAsFound,         // meta.yaml as the row left it, nothing called
};

// One parameterised case. exit_code must match exactly, every entry of texts must occur somewhere
// in the log, and kept chooses which branch of the final switch checks what survived.
struct BadInputRow {
  const char* name;
  BadSite site;
  Spoil spoil;
  int exit_code;
  std::vector<std::string> texts;  // in the log, "<state>" standing for the state directory
  Kept kept;
};

// Lets gtest print a row by its name alone when a case fails, rather than dumping the struct's
// bytes.
void PrintTo(const BadInputRow& row, std::ostream* out) { *out << row.name; }

// The fixture's two fields are filled by start_site and spoil and read by the test body.
// start_site must run first, because spoil's MetaTruncated case runs with m_config.
class BadInput : public DatacentreTest, public ::testing::WithParamInterface<BadInputRow> {
 protected:
  // Starts what `site` needs and writes its configuration to m_config.
  void start_site(BadSite site) {
    std::string config;
    if (site == BadSite::ExistingCluster) {
      ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
      config = existing_cluster_config(ExistingAuth::KubeconfigFile);
    } else {
      // Three nodes are started. The third listens on 22 for a full install and on 2222 for the
      // cluster-installation sites.
      ASSERT_NO_FATAL_FAILURE(start_nodes(
          {22, 22, site == BadSite::FullInstall ? std::uint16_t{22} : std::uint16_t{2222}}));
      ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
      config =
          site == BadSite::FullInstall ? full_install_config() : k8s_installation_config(false);
      if (site == BadSite::K8sInstallationBundles) config += bundles_selection();
    }
    // Only the path returned by write_config is kept, and the test passes it as the argument to
    // -c.
    m_config = write_config(config);
  }

  // terraform prints `text` for its outputs (a rule before the model).
  void terraform_output(const std::string& text) {
    // Works on a copy, so m_terraform stays the unmodified model that other cases read.
    nlohmann::json scenario = m_terraform;
    scenario["rules"].push_back({{"args", {"output", "-json"}}, {"stdout", text}});
    set_tool_scenario("terraform", scenario);
  }

  // The playbook leaves `text` as RKE2's admin kubeconfig on the control-plane node.
  void rke2_yaml(const std::string& text) {
    nlohmann::json scenario = m_playbook;
    // Replaces the content of every file the first playbook rule writes, whatever its path, so the
    // spoiled text lands wherever that rule puts the admin kubeconfig.
    for (auto& [path, content] : scenario["rules"][0]["write_files"].items()) content = text;
    tool("ansible-playbook").set_scenario(scenario);
  }

  void spoil(Spoil what) {
    // Built for every case but used only by the two RKE2 cases that start from a valid kubeconfig.
    const std::string kubeconfig = cluster_kubeconfig("https://127.0.0.1:6443");
    switch (what) {
      case Spoil::CloudPasswordUnset:
        // Handed to run() as the environment for the checked run. The empty password makes the row
        // expect exit 64 with MissedCloudPassword.
        m_env = {{"VIRTUOZZO_PASSWORD", ""}};
        break;
      case Spoil::OutputNotJson:
        terraform_output("Outputs:\n\nall_vms = {}\n");
        break;
      case Spoil::OutputWithoutAllVms:
        // Valid JSON that lacks the all_vms key, so parsing succeeds but the lookup of all_vms
        // fails.
        terraform_output(R"({"vms":{"sensitive":false,"type":"string","value":"none"}})");
        break;
      case Spoil::OutputRoleCapitalised: {
        // The model's outputs, the master's role capitalised.
        nlohmann::json vms = nlohmann::json::object();
        // Rebuilds all_vms from the model's addresses. A name containing "master", such as
        // "k8s-master-1", gets role "Master"; every other name gets "worker".
        for (const auto& [name, address] : m_terraform["terraform"]["addresses"].items()) {
          const bool master = name.find("master") != std::string::npos;
          vms[name] = {{"ip", address}, {"role", master ? "Master" : "worker"}};
        }
        terraform_output(
            nlohmann::json({{"all_vms", {{"sensitive", false}, {"value", vms}}}}).dump());
        break;
      }
      case Spoil::EchoOtherText:
        // Changes only the second started node's echo reply, so the SSH check fails on that one
        // node before any playbook runs.
        testing::write_text(m_nodes[1]->root() / "echo-reply", "Welcome to node 2\n");
        break;
      case Spoil::Rke2Empty:
        rke2_yaml("");
        break;
      case Spoil::Rke2TwoDocuments:
        // Two copies of a valid kubeconfig joined by a YAML document separator, which the
        // single-document parser refuses.
        rke2_yaml(kubeconfig + "---\n" + kubeconfig);
        break;
      case Spoil::Rke2NoCurrentContext: {
        std::string text = kubeconfig;
        // A failed ASSERT here returns only from spoil; the test's ASSERT_NO_FATAL_FAILURE around
        // the call then stops the case.
        const std::size_t at = text.find("current-context: default\n");
        ASSERT_NE(at, std::string::npos) << text;
        // erase returns the shortened string itself, so the kubeconfig is written without its
        // current-context line.
        rke2_yaml(text.erase(at, std::string_view("current-context: default\n").size()));
        break;
      }
      case Spoil::RepoListNotJson: {
        // Reads helm's scenario from the file that sits next to the helm program, so this rule
        // extends the scenario helm already has.
        const auto path = tool("helm").program().string() + ".scenario.json";
        auto scenario = nlohmann::json::parse(testing::read_text(path));
        // A rule before the model.
        scenario["rules"].push_back(
            {{"args", {"*", "*", "repo", "list"}},
             {"stdout", "[\n  {\"name\": \"stable\",\n   \"url\": https://charts.e2e.test}\n]\n"}});
        tool("helm").set_scenario(scenario);
        break;
      }
      case Spoil::MetaTruncated: {
        // A run that fails leaves its state, whose meta.yaml is then cut short, as by a full disk.
        m_api->set_review("", "secrets", "update", testing::FakeKubeApi::Review::Denied);
        const RunOutcome failed = run({"-c", m_config});
        ASSERT_EQ(failed.exit_code, 68) << failed.log;
        m_api->set_review("", "secrets", "update", testing::FakeKubeApi::Review::Allowed);
        const std::string meta = testing::read_text(meta_yaml());
        // Keeps the first half of the file, for example 150 of 300 bytes.
        testing::write_text(meta_yaml(), meta.substr(0, meta.size() / 2));
        break;
      }
    }
  }

  std::filesystem::path meta_yaml() const { return m_layout.state() / "meta.yaml"; }

  std::string m_config;
  std::vector<std::pair<std::string, std::string>> m_env;
};

TEST_P(BadInput, EndsWithTheKindsCodeAndASayingMessageLosingNothing) {
  const BadInputRow& row = GetParam();
  // Seeding comes before the site starts, so the operator's kubeconfig exists before anything in
  // the run could write one.
  if (row.kept == Kept::OperatorKubeconfig) seed_operator_kubeconfig();
  const auto operator_kubeconfig = m_layout.home() / ".kube" / "config";
  ASSERT_NO_FATAL_FAILURE(start_site(row.site));
  ASSERT_NO_FATAL_FAILURE(spoil(row.spoil));
  // Only the truncated-meta case resumes. It runs --continue-installation without -c, so the saved
  // state must be read.
  const bool resumes = row.spoil == Spoil::MetaTruncated;
  // Captured after spoil truncated the file, so MetaAsFound compares against the truncated
  // content.
  const std::string meta_before = resumes ? testing::read_text(meta_yaml()) : "";
  // Marks the timeline, so recorded_since ignores calls made earlier, including MetaTruncated's
  // setup run.
  const long long since = monotonic_now();
  const RunOutcome outcome = run(resumes ? std::vector<std::string>{"--continue-installation"}
                                         : std::vector<std::string>{"-c", m_config},
                                 m_env);
  ASSERT_EQ(outcome.exit_code, row.exit_code) << outcome.log;
  for (std::string text : row.texts) {
    if (const auto at = text.find("<state>"); at != std::string::npos) {
      // 7 is the length of "<state>". Only the first occurrence in each text is replaced.
      text.replace(at, 7, m_layout.state().string());
    }
    EXPECT_THAT(outcome.log, HasSubstr(text));
  }
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, false), ::testing::IsEmpty());
  // A configuration that cannot be had or is invalid, or a saved state that cannot be read,
  // stops the run before it starts.
  const bool started = row.exit_code != 63 && row.exit_code != 64 && row.kept != Kept::MetaAsFound;
  const auto sent = events();
  // Asserted, so that sent.back() below is never taken on an empty list.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["name"],
            started ? "installer.installation_failed" : "installer.installation_canceled");

  const auto called = recorded_since(timeline(), since);
  // With an error code, a missing state directory leaves names empty and fails the expectation
  // instead of throwing.
  std::error_code ec;
  switch (row.kept) {
    case Kept::OnlyDeploymentId: {
      EXPECT_THAT(called, ::testing::ElementsAre("event installer.installation_canceled"));
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(m_layout.state(), ec)) {
        names.push_back(entry.path().filename().string());
      }
      // Apart from the lock file, the run wrote nothing but the deployment id.
      EXPECT_THAT(names, ::testing::UnorderedElementsAre(".installer.lock", "deployment-id"));
      break;
    }
    case Kept::NoMachinesNoTfvars:
      EXPECT_THAT(testing::read_text(meta_yaml()), ::testing::Not(HasSubstr("vms")));
      for (const auto& entry :
           std::filesystem::recursive_directory_iterator(m_layout.state(), ec)) {
        EXPECT_NE(entry.path().filename(), "terraform.tfvars") << entry.path();
      }
      break;
    case Kept::NoPlaybook:
      // Contains matches whole entries, so the check fails only on an entry equal to
      // "ansible-playbook".
      EXPECT_THAT(called, ::testing::Not(::testing::Contains("ansible-playbook")));
      break;
    case Kept::OperatorKubeconfig:
      EXPECT_EQ(testing::read_text(operator_kubeconfig),
                cluster_kubeconfig("https://127.0.0.9:6443"));
      break;
    case Kept::NoRelease:
      for (const auto& name : called) {
        // Each recorded call is checked. A helm install, upgrade or uninstall anywhere among them
        // fails the row.
        EXPECT_THAT(name, ::testing::Not(::testing::AnyOf(HasSubstr("helm install"),
                                                          HasSubstr("helm upgrade"),
                                                          HasSubstr("helm uninstall"))));
      }
      break;
    case Kept::MetaAsFound:
      EXPECT_THAT(called, ::testing::ElementsAre("event installer.installation_canceled"));
      // The failed resume must not rewrite or repair the truncated file.
      EXPECT_EQ(testing::read_text(meta_yaml()), meta_before);
      break;
  }
}

// Each row's expected texts are literal log fragments. Only "<state>" is substituted before
// matching.
const BadInputRow k_bad_input_rows[] = {
    {"cloud_password_unset",
     BadSite::FullInstall,
     Spoil::CloudPasswordUnset,
     64,
     {"Installation could not start: configuration error: MissedCloudPassword"},
     Kept::OnlyDeploymentId},
    {"terraform_output_not_json",
     BadSite::FullInstall,
     Spoil::OutputNotJson,
     65,
     {"Installation failed: vm provisioning: Failed to parse terraform output JSON: "
      "[json.exception.parse_error.101] parse error at line 1, column 1"},
     Kept::NoMachinesNoTfvars},
    {"terraform_output_without_all_vms",
     BadSite::FullInstall,
     Spoil::OutputWithoutAllVms,
     65,
     {"Installation failed: vm provisioning: Missing 'all_vms' output in terraform output"},
     Kept::NoMachinesNoTfvars},
    {"terraform_output_role_capitalised",
     BadSite::FullInstall,
     Spoil::OutputRoleCapitalised,
     65,
     {"Installation failed: vm provisioning: Unknown VM role: Master"},
     Kept::NoMachinesNoTfvars},
    {"echo_other_text",
     BadSite::K8sInstallation,
     Spoil::EchoOtherText,
     66,
     {"Node 10.213.0.12 validation failed: SSH command on 10.213.0.12 returned unexpected "
      "output: Welcome to node 2",
      "Installation failed: kubernetes provisioning: One or more nodes failed SSH validation"},
     Kept::NoPlaybook},
    {"rke2_yaml_empty",
     BadSite::K8sInstallation,
     Spoil::Rke2Empty,
     68,
     {"Installation failed: kubeconfig setup: Kubeconfig YAML parse/serialize error\n"
      "    caused by: EOF while parsing a value"},
     Kept::OperatorKubeconfig},
    {"rke2_yaml_two_documents",
     BadSite::K8sInstallation,
     Spoil::Rke2TwoDocuments,
     68,
     {"Installation failed: kubeconfig setup: Kubeconfig YAML parse/serialize error\n"
      "    caused by: deserializing from YAML containing more than one document is not "
      "supported"},
     Kept::OperatorKubeconfig},
    {"rke2_yaml_no_current_context",
     BadSite::K8sInstallation,
     Spoil::Rke2NoCurrentContext,
     68,
     {"Installation failed: kubeconfig setup: No current context found in fetched kubeconfig"},
     Kept::OperatorKubeconfig},
    {"helm_repo_list_not_json",
     BadSite::K8sInstallationBundles,
     Spoil::RepoListNotJson,
     70,
     {"Installation failed: product install: syntax error while parsing value - invalid literal "
      "at line 3 column 11"},
     Kept::NoRelease},
    // A saved state that cannot be read is the state store's failure.
    {"meta_yaml_truncated",
     BadSite::ExistingCluster,
     Spoil::MetaTruncated,
     71,
     {"Installation could not start: state store: Failed to parse meta file '<state>/meta.yaml'"},
     Kept::MetaAsFound},
};

// The test names come from row.name, so every name must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(k_bad_input_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e
