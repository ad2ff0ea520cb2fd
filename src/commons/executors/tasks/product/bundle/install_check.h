#pragma once
// The bundle step's check of what its install step is certain to refuse for want of
// configuration, so that such a run ends before any step instead of after the cluster is built.

#include <vector>

#include "commons/config/config_error.h"
#include "commons/executors/tasks/product/catalogue/document.h"

namespace tessaly {

class InstallContext;

// Nothing when the install step will not run in this run (no products section or no bundle
// listed, an empty catalogue, or "bundle" recorded as completed: the run skips or refuses it).
// Otherwise, each with one warn line naming the key to add:
// - the catalogue does not render as the install step renders it (configured host name):
//   HostnameIsRequired when only the host name is missing (it renders with one), else
//   InvalidConfiguration; a host name the host-name check already refuses adds nothing here;
// - a chart of a bundle the install step selects (system, installed earlier, listed, and their
//   prerequisites) names a secret provider the catalogue configures, which fails without a
//   section of the configuration: "cluster-issuer-manual-tls" or "cluster-issuer-dns01" without
//   `cert_manager`, "platform-core-smtp" without `platform_core.smtpClient`. One
//   InvalidConfiguration per missing section. The charts are those of the rendered catalogue, or
//   of the catalogue rendered with a stand-in host name when only the host name is missing.
std::vector<config::ConfigError> install_step_config_errors(
    const catalogue::BundleDocument& catalogue, const InstallContext& ctx);

}  // namespace tessaly
