#pragma once
// The bundle step's configuration fingerprint: which bundles the products section asks for and
// which registry (host and user) they come from. Neither the catalogue, nor the products values,
// nor the registry password takes part.

#include <optional>
#include <string>

#include "commons/config/config.h"
#include "commons/config/harbor_credentials.h"

namespace tessaly {

// SHA-256 hex of: the presence word of `products`, then (present) the count of
// `bundles_to_install` and each id's 16 bytes in list order, repetitions kept; the presence word
// of `credentials`, then (present) the host and the user name as texts.
std::string bundle_step_fingerprint(const std::optional<config::BundleInput>& products,
                                    const std::optional<config::HarborCredentials>& credentials);

}  // namespace tessaly
