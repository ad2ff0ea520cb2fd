#pragma once
// A test's helm: the stand-in program installed as "helm" first on PATH, a kubeconfig file, and
// TMPDIR pointed at the test's own directory so that a test can see that nothing is left there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/helm/helm_client.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

namespace tessaly::helm {

class HelmFixture : public ::testing::Test {
 protected:
  static constexpr const char* k_context = "test-ctx";

  void SetUp() override {
    m_old_path = env("PATH");
    m_old_tmpdir = env("TMPDIR");
    std::filesystem::create_directories(tmp());
    std::ofstream(kubeconfig()) << "apiVersion: v1\n";
    use_path(bin());
  }
  void TearDown() override {
    restore("PATH", m_old_path);
    restore("TMPDIR", m_old_tmpdir);
  }

  std::filesystem::path bin() const { return m_tree.path() / "bin"; }
  std::filesystem::path tmp() const { return m_tree.path() / "tmp"; }
  std::filesystem::path kubeconfig() const { return m_tree.path() / "kubeconfig"; }
  const std::filesystem::path& root() const { return m_tree.path(); }

  // A cluster reached through the test's kubeconfig file and context.
  config::KubernetesCluster kubeconfig_cluster() const {
    config::KubernetesCluster cluster;
    cluster.auth_method.value =
        config::KubernetesAuthMethod::KubeconfigFile{kubeconfig(), k_context, nullptr};
    return cluster;
  }

  // PATH is `dir` alone, TMPDIR the test's.
  void use_path(const std::filesystem::path& dir) const {
    ::setenv("PATH", dir.c_str(), 1);
    ::setenv("TMPDIR", tmp().c_str(), 1);
  }

  // Short limits: no test waits long for a stop.
  static ChartDeploySettings settings() {
    ChartDeploySettings settings;
    settings.run_limit = std::chrono::seconds(60);
    settings.grace_period = std::chrono::seconds(2);
    return settings;
  }

  HelmClient client(ChartDeploySettings chosen = settings()) const {
    auto created = HelmClient::create(kubeconfig_cluster(), chosen);
    if (!created) throw std::runtime_error(created.error().text());
    return std::move(*created);
  }

  // A rule for the words after "--kube-context C".
  static nlohmann::json rule(std::vector<std::string> words, nlohmann::json fields = {}) {
    words.insert(words.begin(), {"--kube-context", k_context});
    if (fields.is_null()) fields = nlohmann::json::object();
    fields["args"] = words;
    return fields;
  }

  // The scenario, and a fresh call record.
  void scenario(const std::vector<nlohmann::json>& rules,
                std::vector<std::string> record_files = {}) const {
    std::filesystem::remove(bin() / "helm.calls.jsonl");
    m_helm.set_scenario({{"record_env", {"KUBECONFIG"}},
                         {"record_env_files", {"KUBECONFIG"}},
                         {"record_option_files", {"--values"}},
                         {"record_files", record_files},
                         {"rules", rules}});
  }

  std::vector<nlohmann::json> calls() const { return m_helm.calls(); }
  void wait_for_calls(std::size_t count) const { m_helm.wait_for_calls(count); }

  // A call's words after "--kube-context C".
  static std::vector<std::string> words(const nlohmann::json& call) {
    const auto argv = call["argv"].get<std::vector<std::string>>();
    EXPECT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[1], "--kube-context");
    EXPECT_EQ(argv[2], k_context);
    return {argv.begin() + 3, argv.end()};
  }

  bool tmp_is_empty() const { return std::filesystem::is_empty(tmp()); }

 private:
  static std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  testing::TempTree m_tree{"helm"};
  testing::StandIn m_helm = testing::StandIn::install(bin(), "helm");
  std::optional<std::string> m_old_path;
  std::optional<std::string> m_old_tmpdir;
};

}  // namespace tessaly::helm
