/*
 * A fake Kubernetes API server over TLS, built on httplib for tests. The constructor loads the
 * test PKI identity, registers the routes and starts serving; each handler first calls admit,
 * which records the request and answers 401 unless it carries a verified client certificate, the
 * bearer token or the basic credentials. The setters change the answers under m_mutex, which the
 * handlers also take, so a test can reconfigure a running server and read the recorded requests at
 * any time. The logger stamps each recorded request with the time its answer was written, and gate
 * files let a test hold one access review until it removes a file.
 */
#include "testing/fake_kube_api.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/text.h"
#include "testing/test_pki.h"

namespace tessaly::testing {
namespace {

using nlohmann::json;

// Enough workers that keep-alive connections and hanging handlers do not starve the others.
constexpr std::size_t k_worker_threads = 32;

// A Failure body shaped like the Status object the real API server returns with error codes.
json status_body(int code, const std::string& reason, const std::string& message) {
  return {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
          {"status", "Failure"}, {"message", message}, {"reason", reason},
          {"code", code}};
}

// The CN of the client certificate the TLS layer verified, else "".
std::string verified_client_name(const httplib::Request& req) {
  // An empty name means no TLS, a failed verification or no certificate, so admit falls back to
  // the token and basic checks.
  if (req.ssl == nullptr || SSL_get_verify_result(req.ssl) != X509_V_OK) return "";
  X509* cert = SSL_get0_peer_certificate(req.ssl);
  if (cert == nullptr) return "";
  char name[256] = {};
  // The call fails when the subject has no common name, which also yields "".
  if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name) <
      0) {
    return "";
  }
  return name;
}

std::unique_ptr<httplib::Server> make_tls_server(const TestPki::Pair& identity) {
  const TestPki& pki = TestPki::get();
  // Any certificate, key or CA file that fails to load makes the setup callback return false.
  auto server = std::make_unique<httplib::SSLServer>([&pki, identity](SSL_CTX& ctx) {
    if (SSL_CTX_use_certificate_chain_file(&ctx, identity.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(&ctx, identity.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_load_verify_locations(&ctx, pki.ca.cert.c_str(), nullptr) != 1) {
      return false;
    }
    // The CA list is sent in the certificate request so clients know which issuer is accepted.
    SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(pki.ca.cert.c_str()));
    // Ask for a client certificate, but let token clients in without one.
    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER, nullptr);
    // Without a session context a server that asks for certificates refuses resumed sessions.
    static constexpr unsigned char k_session_context[] = "fake-kube-api";
    // sizeof minus one leaves out the string's terminating NUL.
    SSL_CTX_set_session_id_context(&ctx, k_session_context, sizeof k_session_context - 1);
    return true;
  });
  // Replaces httplib's default task queue with a pool of k_worker_threads workers.
  server->new_task_queue = [] { return new httplib::ThreadPool(k_worker_threads); };
  // An API server keeps its connections; httplib would close each after 5 requests.
  server->set_keep_alive_max_count(100000);
  // Headers and body go out in separate writes: without this, Nagle's algorithm and the
  // peer's delayed acknowledgement hold each reply back by about 40 ms.
  server->set_tcp_nodelay(true);
  return server;
}

}  // namespace

FakeKubeApi::FakeKubeApi(std::string path_prefix)
    : m_prefix(std::move(path_prefix)), m_server(make_tls_server(TestPki::get().server)) {
  add_routes();
  m_server.start();
}

// Same as above but on a fixed address and port with a server certificate issued for that address;
// m_started records whether binding succeeded.
FakeKubeApi::FakeKubeApi(std::string path_prefix, const std::string& address, int port)
    : m_prefix(std::move(path_prefix)),
      m_server(make_tls_server(TestPki::get().server_for(address))) {
  add_routes();
  m_started = m_server.start_at(address, port);
}

std::string FakeKubeApi::url() const { return m_server.url(m_prefix, "https"); }

void FakeKubeApi::set_version_body(std::string body) {
  std::lock_guard lock(m_mutex);
  m_version = std::move(body);
}

void FakeKubeApi::set_review(const std::string& group, const std::string& resource,
                             const std::string& verb, Review answer) {
  std::lock_guard lock(m_mutex);
  m_reviews[{group, resource, verb}] = answer;
}

void FakeKubeApi::hang_version() {
  std::lock_guard lock(m_mutex);
  m_version_hangs = true;
}

void FakeKubeApi::set_patch(const std::string& path, Patch answer) {
  std::lock_guard lock(m_mutex);
  m_patches[path] = answer;
}

void FakeKubeApi::set_gates(std::filesystem::path dir) {
  std::lock_guard lock(m_mutex);
  m_gates = std::move(dir);
}

// A copy taken under the lock, so the caller gets a consistent snapshot while handlers keep
// appending.
std::vector<FakeKubeApi::Recorded> FakeKubeApi::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

bool FakeKubeApi::admit(const httplib::Request& req, httplib::Response& res) {
  // Every request is recorded, admitted or not, before any answer is chosen.
  Recorded recorded{req.method, req.target, req.headers, req.body, verified_client_name(req)};
  const std::string authorization = req.get_header_value("Authorization");
  std::string basic;
  // The header must decode as strict Base64 and then equal exactly "user:password".
  const bool basic_ok = authorization.starts_with("Basic ") &&
                        base64_decode(authorization.substr(6), basic) &&
                        basic == std::string(k_basic_user) + ":" + k_basic_password;
  const bool admitted = !recorded.client_name.empty() ||
                        authorization == std::string("Bearer ") + k_token || basic_ok;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(recorded));
    // The request's address maps to its index so the logger can find the entry; indices stay valid
    // because m_requests is only appended to.
    m_open[&req] = m_requests.size() - 1;
  }
  if (!admitted) {
    res.status = 401;
    res.set_content(status_body(401, "Unauthorized", "Unauthorized").dump(), "application/json");
  }
  return admitted;
}

// Keeps a worker busy without answering until the server stops, polling every 10 ms.
void FakeKubeApi::wait_for_stop() const {
  while (!m_server.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FakeKubeApi::pass_review_gate(const httplib::Request& req) {
  std::filesystem::path hold;
  std::filesystem::path reached;
  {
    std::lock_guard lock(m_mutex);
    // Holds at most one review at a time: m_review_held makes concurrent reviews pass straight
    // through.
    if (m_gates.empty() || m_review_held) return;
    hold = m_gates / "api.ssar.hold";
    reached = m_gates / "api.ssar.reached";
    if (!std::filesystem::exists(hold)) return;
    m_review_held = true;
  }
  // An empty marker file tells the test that a review has reached the gate.
  std::ofstream(reached).flush();
  // A client that went away has closed its end: the socket reads as hung up.
  const int fd = req.ssl != nullptr ? SSL_get_fd(req.ssl) : -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The hold ends when the test deletes the hold file, the server stops, 60 s pass, or the client
  // hangs up; the mutex is not held meanwhile, so other requests proceed.
  while (std::filesystem::exists(hold) && !m_server.stopping() &&
         std::chrono::steady_clock::now() < end) {
    pollfd peer{fd, POLLRDHUP, 0};
    // Without a socket, poll watches zero descriptors and serves only as a 10 ms sleep.
    if (::poll(&peer, fd >= 0 ? 1 : 0, 10) > 0 &&
        (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      break;
    }
  }
  std::lock_guard lock(m_mutex);
  m_review_held = false;
}

void FakeKubeApi::add_routes() {
  httplib::Server& routes = m_server.routes();
  // Called once the answer is written: the request's end.
  routes.set_logger([this](const httplib::Request& req, const httplib::Response&) {
    std::lock_guard lock(m_mutex);
    const auto open = m_open.find(&req);
    // Requests that never went through admit, such as unmatched paths, have no entry and are
    // ignored.
    if (open == m_open.end()) return;
    m_requests[open->second].end = std::chrono::steady_clock::now();
    m_open.erase(open);
  });
  routes.Get(m_prefix + "/version", [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    std::unique_lock lock(m_mutex);
    if (m_version_hangs) {
      // The lock is released before waiting so setters and other handlers are not blocked.
      lock.unlock();
      return wait_for_stop();
    }
    res.set_content(m_version, "application/json");
  });
  routes.Post(m_prefix + "/apis/authorization.k8s.io/v1/selfsubjectaccessreviews",
              [this](const httplib::Request& req, httplib::Response& res) {
                if (!admit(req, res)) return;
                // Parsing without exceptions yields a discarded value on bad JSON; that, a missing
                // spec or a missing resourceAttributes all end in 400.
                json review = json::parse(req.body, nullptr, false);
                const json attributes =
                    review.is_object()
                        ? review.value("spec", json::object()).value("resourceAttributes", json())
                        : json();
                if (!attributes.is_object()) {
                  res.status = 400;
                  res.set_content(status_body(400, "BadRequest", "no resource attributes").dump(),
                                  "application/json");
                  return;
                }
                // The gate comes before the lookup, so a test may change the review's answer while
                // it is held.
                pass_review_gate(req);
                Review answer = Review::Allowed;
                {
                  std::lock_guard lock(m_mutex);
                  // Missing attributes default to "", and a triple without an entry is answered
                  // Allowed.
                  const auto found = m_reviews.find({attributes.value("group", ""),
                                                     attributes.value("resource", ""),
                                                     attributes.value("verb", "")});
                  if (found != m_reviews.end()) answer = found->second;
                }
                if (answer == Review::Hang) return wait_for_stop();
                if (answer == Review::HttpError) {
                  res.status = 403;
                  res.set_content(
                      status_body(403, "Forbidden", "selfsubjectaccessreviews is forbidden").dump(),
                      "application/json");
                  return;
                }
                // NoStatus echoes the review without a status; otherwise allowed is true only for
                // Allowed, sent with 201 like a created object.
                if (answer != Review::NoStatus) {
                  review["status"] = {{"allowed", answer == Review::Allowed}};
                }
                res.status = 201;
                res.set_content(review.dump(), "application/json");
              });
  const auto patch = [this](const httplib::Request& req, httplib::Response& res) {
    if (!admit(req, res)) return;
    Patch answer = Patch::Echo;
    {
      std::lock_guard lock(m_mutex);
      // The prefix and any query are cut off; with no '?', find returns npos, the unsigned length
      // wraps to a huge count and substr takes the rest, e.g. "/api/v1/namespaces/ns?x=1" gives
      // "/api/v1/namespaces/ns".
      const std::string path =
          req.target.substr(m_prefix.size(), req.target.find('?') - m_prefix.size());
      const auto found = m_patches.find(path);
      if (found != m_patches.end()) answer = found->second;
    }
    // Echo, Garbage and WrongKind keep the default status, so the client sees success with the
    // request body, HTML, or an object of another kind.
    switch (answer) {
      case Patch::Echo:
        return res.set_content(req.body, "application/json");
      case Patch::Invalid:
        res.status = 422;
        return res.set_content(
            status_body(422, "Invalid", "metadata.name: Invalid value: a lowercase RFC 1123 label")
                .dump(),
            "application/json");
      case Patch::Conflict:
        res.status = 409;
        return res.set_content(status_body(409, "Conflict", "Apply failed with 1 conflict").dump(),
                               "application/json");
      case Patch::Garbage:
        return res.set_content("<html>s3cret-body</html>", "text/html");
      case Patch::WrongKind:
        return res.set_content(
            R"({"apiVersion":"v1","kind":"ConfigMap","data":{"k":"s3cret-body"}})",
            "application/json");
    }
  };
  // Each [^/]+ matches one path segment, so the same handler serves a namespace and a secret
  // inside one.
  routes.Patch(m_prefix + R"(/api/v1/namespaces/[^/]+)", patch);
  routes.Patch(m_prefix + R"(/api/v1/namespaces/[^/]+/secrets/[^/]+)", patch);
}

}  // namespace tessaly::testing
