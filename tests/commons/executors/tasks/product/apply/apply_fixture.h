#pragma once
// A cluster record that reaches the loopback API server with its token, verifying it with the
// test CA, and the one header value of a recorded request.

#include <string>

#include "commons/config/kubernetes_cluster.h"
#include "testing/fake_kube_api.h"
#include "testing/test_pki.h"

namespace tessaly::product::test {

inline config::KubernetesCluster api_cluster(const testing::FakeKubeApi& api) {
  using Token = config::KubernetesAuthMethod::ServiceAccountToken;
  return {"test",
          api.url(),
          {Token{api.url(), SecretString(testing::FakeKubeApi::k_token),
                 testing::TestPki::get().ca.cert.string()}}};
}

inline std::string header_of(const testing::FakeKubeApi::Recorded& request,
                             const std::string& name) {
  const auto found = request.headers.find(name);
  return found == request.headers.end() ? "<none>" : found->second;
}

}  // namespace tessaly::product::test
