/*
 * Builds the factory callbacks that create each pipeline step's executors, and the wizard
 * callback, for this command-line build. Each factory lambda makes new executors every time it is
 * called, so no two calls share step objects. Only the bundle factory can fail, because it reads
 * the catalogue when it is called. The process-wide interrupt token reaches the HTTP-01 probe and
 * the wizard through interrupt_token(), which is called when each of them starts.
 */
#include "cli/pipeline.h"

#include <string>

#include "build_settings.h"
#include "cli/interrupts.h"
#include "cli/wizard/sections.h"
#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"
#include "commons/executors/tasks/kubernetes_provisioning/run_ansible_playbooks.h"
#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"
#include "commons/executors/tasks/product/bundle/bundle.h"
#include "commons/executors/tasks/product/deploy/bundle_deployer.h"
#include "commons/executors/tasks/product/secret_provider/builtin.h"
#include "commons/executors/tasks/product/value_provider/builtin.h"
#include "commons/executors/tasks/vm_provisioning/executors/provision_vms.h"
#include "commons/executors/tasks/vm_provisioning/executors/validate_vms.h"
#include "commons/preflight/probe.h"

namespace tessaly::cli {

PipelineFactories pipeline_factories() {
  PipelineFactories factories;
  factories.vm_children = [] {
    std::vector<ExecutorPtr> children;
    children.push_back(std::make_unique<ProvisionVmsExecutor>());
    children.push_back(std::make_unique<ValidateVmsExecutor>());
    return children;
  };
  factories.k8s_children = [] {
    std::vector<ExecutorPtr> children;
    children.push_back(std::make_unique<ClusterCredentialsExecutor>());
    children.push_back(std::make_unique<ValidateNodesExecutor>());
    children.push_back(make_cluster_playbook_executor());
    return children;
  };
  factories.kubeconfig = [] {
    kubeconfig::KubeconfigSetupSettings setup;
    // The user agent is the fixed program name, a slash, then the version string from the build
    // settings.
    setup.client.client.user_agent =
        std::string("tessaly-installer-cli/") + std::string(settings::k_version);
    return std::make_unique<kubeconfig::KubeconfigSetupExecutor>(std::move(setup));
  };
  // The catalogue is loaded once, here; the HTTP-01 probe of its checks stops with the run.
  factories.bundle = []() -> Result<ExecutorPtr> {
    // A catalogue that fails to load makes the factory return that error instead of an executor.
    TRY_ASSIGN(Bundle loaded, load_bundle_catalogue());
    BundleServices services = loaded.services();
    // A new probe is built for each known_hosts path it is called with, each one holding the
    // interrupt token.
    services.http01_probe = [](const std::filesystem::path& known_hosts) {
      return config::http01::make_http01_probe(known_hosts, interrupt_token());
    };
    services.deploy_bundle = [](const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                                std::stop_token stop) {
      // Deployment receives the stop token its caller passes in, not the interrupt token, so the
      // caller decides what cancels it.
      return product::deploy_bundle(bundle, ctx, std::move(stop));
    };
    services.make_secret_provider = make_builtin_secret_provider;
    // installed-modules reads the catalogue again from the sources of this start-up.
    services.make_value_provider = [](std::string_view id,
                                      const catalogue::ValueProviderConfig& config) {
      // Each provider made here reads the catalogue sources again on every call of this lambda.
      return make_builtin_value_provider(id, config, catalogue::process_catalogue_sources());
    };
    // Moves the document part of the loaded catalogue into the new Bundle, paired with the altered
    // services instead of the ones it was loaded with.
    return std::make_unique<Bundle>(static_cast<catalogue::BundleDocument&&>(std::move(loaded)),
                                    std::move(services));
  };
  return factories;
}

ConfigurationWizard configuration_wizard() {
  // The wizard starts from the given configuration, or from none, and the interrupt token ends a
  // pending prompt.
  return [](std::optional<config::Config> start) {
    return wizard::run_configuration_wizard(std::move(start), interrupt_token());
  };
}

}  // namespace tessaly::cli
