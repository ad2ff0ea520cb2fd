#pragma once
// The peers of an installer run, each a cpp-httplib server on its own threads, stopped and joined
// when released:
// - `Peers`: the update manifest (GET <update origin>/dev-wqo-installer-ui/latest/manifest.json,
//   answering {"version":"6.45.7"}) and the telemetry collector (POST /api/data-lake/v2/events,
//   keeping each body), over TLS with certificates from the test CA, at the addresses the
//   workstation's /etc/hosts gives the build's host names;
// - `start_api_in_node()`: the Kubernetes API stand-in listening on port 6443 of a node, inside
//   the node's network namespace, with a certificate for the node's address.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_kube_api.h"
#include "testing/loopback_server.h"

namespace tessaly::e2e {

class Node;

class Peers {
 public:
  static constexpr const char* k_manifest_path = "/dev-wqo-installer-ui/latest/manifest.json";
  static constexpr const char* k_events_path = "/api/data-lake/v2/events";

  struct Request {
    std::string target;
    std::string body;
    std::chrono::steady_clock::time_point at;
  };

  // How a row wants the peers to behave.
  struct Faults {
    bool manifest_down = false;  // the update server is not started
    int collector_status = 200;  // the collector's answer (it keeps the body whatever it says)
  };

  // Starts them; "" when they listen, else why not.
  std::string start(const Faults& faults);
  std::vector<Request> manifest_requests() const;
  std::vector<Request> events() const;

 private:
  void record(std::vector<Request>& into, const httplib::Request& request);

  std::unique_ptr<test::LoopbackServer> m_update;
  std::unique_ptr<test::LoopbackServer> m_collector;
  mutable std::mutex m_mutex;
  std::vector<Request> m_manifest_requests;
  std::vector<Request> m_events;
};

// Null when the node's namespace cannot be entered or the port not bound.
std::unique_ptr<testing::FakeKubeApi> start_api_in_node(const Node& node);

}  // namespace tessaly::e2e
