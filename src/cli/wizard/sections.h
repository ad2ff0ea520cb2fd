#pragma once
// The sections of the configuration wizard. Each takes the wizard's terminal and changes only the
// part of the working configuration it configures; an error ends the whole wizard.
//
//   run_configuration_wizard (main flow, the Bundles section)
//     configure_infrastructure  (existing VMs or cloud VMs, the OpenStack provider)
//     configure_settings        (general settings groups, then the Platform Core options)
//       configure_smtp_client
//     configure_kubernetes_cluster (from the infrastructure and the settings sections)

#include <optional>
#include <ostream>
#include <stop_token>
#include <string_view>

#include "commons/config/config.h"
#include "commons/config/infrastructure.h"
#include "commons/config/kubernetes_cluster.h"
#include "commons/config/platform_core.h"
#include "platform/terminal/terminal.h"
#include "support/result.h"

namespace tessaly::cli::wizard {

// What the sections draw on: the terminal the prompts use, and the stream for plain summaries
// (standard output in production).
struct WizardIo {
  terminal::Terminal& terminal;
  std::ostream& out;
};

// The whole wizard on the process's own terminal (standard input and standard error). Signals
// are taken on another thread, so a prompt never sees one: `stop` is what ends a prompt that is
// waiting for the operator (the wizard then fails and nothing is written).
Result<config::Config> run_configuration_wizard(std::optional<config::Config> start,
                                                std::stop_token stop);
// The same over a given terminal (tests drive it through a pseudo-terminal).
Result<config::Config> run_configuration_wizard(WizardIo& io, std::optional<config::Config> start);

Result<void> configure_bundles(WizardIo& io, config::Config& config);
Result<void> configure_infrastructure(WizardIo& io, config::Config& config);
Result<void> configure_settings(WizardIo& io, config::Config& config);
Result<void> configure_platform_core(WizardIo& io, config::Config& config);

// Configure: the new values; Clear: none; Cancel: `existing` unchanged.
Result<std::optional<config::SmtpClientValues>> configure_smtp_client(
    WizardIo& io, std::optional<config::SmtpClientValues> existing);

// A cluster from a kubeconfig file (the default one or a given path) or typed in by hand;
// `title` is the question of the source menu.
Result<config::KubernetesCluster> configure_kubernetes_cluster(
    WizardIo& io, std::string_view title, std::optional<config::KubernetesCluster> existing);

}  // namespace tessaly::cli::wizard
