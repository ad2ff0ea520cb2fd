// The wizard's main flow: the Bundles section first, then a menu that offers the sections up to
// the one after the section that ran last.

#include <unistd.h>

#include <array>
#include <iostream>
#include <span>

#include "cli/wizard/prompts.h"
#include "cli/wizard/sections.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

constexpr std::string_view k_target_wizard = "tessaly_installer_cli::wizard::config";
constexpr std::string_view k_main_menu = "Configure installation";

enum class WizardSection : std::size_t { Bundles, Infrastructure, Settings, Finish };
constexpr std::array<WizardSection, 4> k_sections = {
    WizardSection::Bundles, WizardSection::Infrastructure, WizardSection::Settings,
    WizardSection::Finish};

std::string_view section_label(WizardSection section) {
  switch (section) {
    case WizardSection::Bundles:
      return "Bundles";
    case WizardSection::Infrastructure:
      return "Infrastructure";
    case WizardSection::Settings:
      return "Settings";
    case WizardSection::Finish:
      return "Finish";
  }
  return "";
}

// Empty name and environment, all four install steps, every optional part absent.
config::Config initial_config() {
  config::Config config;
  config.install_steps = config::default_install_steps();
  return config;
}

}  // namespace

Result<config::Config> run_configuration_wizard(std::optional<config::Config> start,
                                                std::stop_token stop) {
  terminal::Terminal terminal(STDIN_FILENO, STDERR_FILENO, std::move(stop));
  WizardIo io{terminal, std::cout};
  return run_configuration_wizard(io, std::move(start));
}

Result<config::Config> run_configuration_wizard(WizardIo& io, std::optional<config::Config> start) {
  log::info(k_target_wizard, "Configure installation: {}", k_main_menu);
  config::Config config = start ? std::move(*start) : initial_config();
  WizardSection current = WizardSection::Bundles;
  while (true) {
    switch (current) {
      case WizardSection::Bundles:
        TRY(configure_bundles(io, config));
        break;
      case WizardSection::Infrastructure:
        TRY(configure_infrastructure(io, config));
        break;
      case WizardSection::Settings:
        TRY(configure_settings(io, config));
        break;
      case WizardSection::Finish:
        // Unchecked: the run validates it like a configuration read from a file.
        return config;
    }
    const auto next = static_cast<std::size_t>(current) + 1;
    TRY_ASSIGN(current, select_from_list(io.terminal, k_main_menu,
                                         std::span<const WizardSection>(k_sections).first(next + 1),
                                         next, section_label));
  }
}

}  // namespace tessaly::cli::wizard
