#pragma once
// The configuration root, Config, and its products section, BundleInput.

#include <optional>
#include <vector>

#include "commons/config/cert_manager.h"
#include "commons/config/free_form.h"
#include "commons/config/infrastructure.h"
#include "commons/config/install_step.h"
#include "commons/config/platform_core.h"
#include "commons/config/settings.h"
#include "support/uuid.h"

namespace tessaly::config {

// The implicit constructors are noexcept through nlohmann's null constructor, which reaches a
// throwing path only for containers, never for null.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct BundleInput {
  // In the order written, repetitions kept.
  std::vector<Uuid> bundles_to_install;
  JsonValue values;  // null when absent

  friend bool operator==(const BundleInput&, const BundleInput&) = default;
};

// The whole configuration of one installation. A default-constructed Config is the wizard's
// starting point: empty name and env, no optional section and no install steps (the reader
// applies default_install_steps() to an absent key).
struct Config {
  Settings settings;
  InstallStepSet install_steps;
  std::optional<Infrastructure> infrastructure;
  std::optional<BundleInput> products;
  std::optional<CertManagerInput> cert_manager;
  std::optional<PlatformCoreApplicationValues> platform_core;

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace tessaly::config
