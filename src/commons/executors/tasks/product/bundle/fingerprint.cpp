/*
 * Hashes the bundle step's inputs into one fingerprint by feeding a FingerprintBuffer each
 * optional section's presence and then its fields.
 */
#include "commons/executors/tasks/product/bundle/fingerprint.h"

#include "commons/executors/fingerprint.h"

namespace tessaly {

std::string bundle_step_fingerprint(const std::optional<config::BundleInput>& products,
                                    const std::optional<config::HarborCredentials>& credentials) {
  FingerprintBuffer buffer;
  if (buffer.presence(products.has_value())) {
    // Writing the count before the ids marks where the list ends, ahead of the credential fields
    // that follow.
    buffer.word(products->bundles_to_install.size());
    for (const Uuid& id : products->bundles_to_install) buffer.uuid_bytes(id.bytes());
  }
  if (buffer.presence(credentials.has_value())) {
    buffer.text(credentials->host);
    buffer.text(credentials->username);
  }
  return buffer.finish();
}

}  // namespace tessaly
