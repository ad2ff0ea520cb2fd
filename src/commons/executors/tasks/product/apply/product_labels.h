#pragma once
// Label keys the installer puts on cluster objects. The prefix is a DNS subdomain of the
// product's domain (the domain of the default registry host); the embedded catalogue's
// replication selector names the same key, and a test keeps the two in agreement.

#include <string_view>

namespace tessaly::product {

inline constexpr std::string_view k_product_label_prefix = "secret-replicator.tessaly.io";

// Marks a namespace as a target for copies of the replicated TLS secret.
inline constexpr std::string_view k_tls_replication_label =
    "secret-replicator.tessaly.io/tls-replicate-here";

static_assert(k_tls_replication_label.starts_with(k_product_label_prefix) &&
              k_tls_replication_label.substr(k_product_label_prefix.size()) ==
                  "/tls-replicate-here");

}  // namespace tessaly::product
