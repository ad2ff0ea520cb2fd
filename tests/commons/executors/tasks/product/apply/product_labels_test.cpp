// The namespace label the installer sets is the one the embedded catalogue's replication
// selector names.

#include <gtest/gtest.h>

#include <string>

#include "commons/executors/tasks/product/apply/product_labels.h"
#include "commons/executors/tasks/product/catalogue/sources.h"

namespace tessaly::product {
namespace {

TEST(ProductLabels, CatalogueSelectsTheReplicationLabel) {
  const std::string_view catalogue = catalogue::embedded_bundle_catalogue();
  const std::string key = std::string(k_product_label_prefix) + "/tls-replicate-here";
  EXPECT_EQ(k_tls_replication_label, key);
  EXPECT_NE(catalogue.find(key + "=true"), std::string_view::npos);
  // A DNS subdomain of the product domain.
  EXPECT_TRUE(k_product_label_prefix.ends_with(".tessaly.io"));
}

}  // namespace
}  // namespace tessaly::product
