#include "e2e/harness/servers.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "e2e/harness/datacentre.h"
#include "testing/test_pki.h"

namespace tessaly::e2e {
namespace {

// An HTTPS server with a certificate for the name `host`, not yet listening.
std::unique_ptr<test::LoopbackServer> https_server(const std::string& host) {
  const testing::TestPki::Pair identity = testing::TestPki::get().server_for_name(host);
  return std::make_unique<test::LoopbackServer>(
      std::make_unique<httplib::SSLServer>(identity.cert.c_str(), identity.key.c_str()));
}

}  // namespace

std::string Peers::start(const Faults& faults) {
  const World& site = world();
  m_update = https_server(site.update_origin().host);
  m_update->routes().Get(k_manifest_path,
                         [this](const httplib::Request& req, httplib::Response& res) {
                           record(m_manifest_requests, req);
                           res.set_content(R"({"version":"6.45.7"})", "application/json");
                         });
  m_collector = https_server(site.collector_origin().host);
  // faults is captured by value, so the handler keeps its status after the caller's Faults is
  // gone.
  m_collector->routes().Post(k_events_path,
                             [this, faults](const httplib::Request& req, httplib::Response& res) {
                               // The body is recorded before the status is set, so an error status
                               // still keeps the event.
                               record(m_events, req);
                               res.status = faults.collector_status;
                             });
  // When manifest_down is set, the short-circuit skips start_at entirely and only the collector
  // has to listen for start to return "".
  if (!faults.manifest_down &&
      !m_update->start_at(World::k_update_address, site.update_origin().port)) {
    return "the update server cannot listen";
  }
  if (!m_collector->start_at(World::k_collector_address, site.collector_origin().port)) {
    return "the collector cannot listen";
  }
  return "";
}

void Peers::record(std::vector<Request>& into, const httplib::Request& request) {
  std::lock_guard lock(m_mutex);
  // A steady_clock time cannot go backwards, so the timeline's order among these requests holds.
  into.push_back({request.target, request.body, std::chrono::steady_clock::now()});
}

std::vector<Peers::Request> Peers::manifest_requests() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy taken under the lock, never a view of the live vector.
  return m_manifest_requests;
}

std::vector<Peers::Request> Peers::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::unique_ptr<testing::FakeKubeApi> start_api_in_node(const Node& node) {
  std::unique_ptr<testing::FakeKubeApi> api;
  // A network namespace belongs to a thread: this one enters the node's, binds there and ends;
  // the server's threads it started stay in that namespace.
  std::thread([&] {
    // The node's pid names its network namespace through /proc.
    const std::string path = "/proc/" + std::to_string(node.pid()) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // On any failure api stays null, which the caller reads as "cannot listen".
    if (fd < 0) return;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!entered) return;
    api = std::make_unique<testing::FakeKubeApi>("", node.address(), 6443);
    // A server that did not start is dropped, so a non-null result is always listening.
    if (!api->started()) api.reset();
  }).join();
  // The thread was joined before this, so the by-reference capture of api is finished with and api
  // holds its final value.
  return api;
}

}  // namespace tessaly::e2e
