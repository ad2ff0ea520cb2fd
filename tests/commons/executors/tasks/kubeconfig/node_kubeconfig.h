#pragma once
// The admin kubeconfig a cluster node serves, as the tests of the fetch use it: placeholder
// certificate data (never reaches a server).

#include <string>
#include <string_view>

#include "testing/rke2_kubeconfig.h"

namespace tessaly::test {

inline std::string node_kubeconfig(std::string_view server) {
  return testing::rke2_kubeconfig(server, "QUJD", "REVG", "R0hJ");
}

}  // namespace tessaly::test
