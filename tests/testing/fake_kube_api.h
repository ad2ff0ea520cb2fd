#pragma once
// A stand-in for a Kubernetes API server: HTTPS on 127.0.0.1 (or an address of the test's) with
// the test PKI's server certificate. A request is let in with a client certificate that chains to
// the test CA (TLS asks for one but does not insist), with the bearer token or with the Basic
// credentials below; anything else gets 401 with a Status body. Routes, each under the optional
// path prefix:
// - GET /version (the path only: kubectl adds a query): the version body, 200, or no answer
//   until the server stops after hang_version();
// - POST /apis/authorization.k8s.io/v1/selfsubjectaccessreviews: the review's spec is answered
//   as scripted per (group, resource, verb), allowed when nothing is scripted; with a gates
//   folder set (set_gates) and "<gates>/api.ssar.hold" present, one review at a time is held
//   before its answer: it creates "api.ssar.reached" and waits until the hold goes, its client
//   goes away, the server stops or 60 s pass;
// - PATCH /api/v1/namespaces/{name} and /api/v1/namespaces/{ns}/secrets/{name}: the body echoed
//   with 200, or the answer scripted for that path (the target without its query);
// Every request is recorded: method, raw target (query as sent), headers, body and the client
// certificate's common name when one was verified, when it arrived and when its answer was
// written.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "testing/loopback_server.h"

namespace tessaly::testing {

class FakeKubeApi {
 public:
  static constexpr const char* k_token = "test-token";
  static constexpr const char* k_basic_user = "admin";
  static constexpr const char* k_basic_password = "s3cret";
  static constexpr const char* k_default_version =
      R"({"major":"1","minor":"31","gitVersion":"v1.31.4","platform":"linux/amd64"})";

  enum class Review {
    Allowed,
    Denied,
    NoStatus,   // 201 with a review that has no status
    HttpError,  // 403 with a Status body
    Hang,       // no answer until the server stops
  };

  enum class Patch {
    Echo,       // 200 with the request body
    Invalid,    // 422 with a Status body (reason "Invalid")
    Conflict,   // 409 with a Status body (reason "Conflict")
    Garbage,    // 200 with a body that is no JSON
    WrongKind,  // 200 with a v1 ConfigMap
  };

  struct Recorded {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;
    std::string client_name;  // CN of a verified client certificate, else empty
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> end{};  // once answered
  };

  // Starts serving at once on 127.0.0.1 and a free port.
  explicit FakeKubeApi(std::string path_prefix = "");
  // Serves on the IPv4 `address` and `port`, with a certificate for that address; started()
  // is false when they cannot be bound.
  FakeKubeApi(std::string path_prefix, const std::string& address, int port);
  FakeKubeApi(const FakeKubeApi&) = delete;
  FakeKubeApi& operator=(const FakeKubeApi&) = delete;

  // "https://127.0.0.1:<port><prefix>".
  std::string url() const;
  bool started() const { return m_started; }
  int port() const { return m_server.port(); }
  void set_version_body(std::string body);
  void hang_version();
  void set_review(const std::string& group, const std::string& resource, const std::string& verb,
                  Review answer);
  // The answer to PATCH requests on `path` (as sent, percent-encoded, without the query).
  void set_patch(const std::string& path, Patch answer);
  // The folder of the hold points a test sets, so that it can stop a client while its reviews
  // are in flight.
  void set_gates(std::filesystem::path dir);
  std::vector<Recorded> requests() const;
  void stop() { m_server.stop(); }

 private:
  // Records the request and answers 401 unless it is authenticated; true when it may go on.
  bool admit(const httplib::Request& req, httplib::Response& res);
  void wait_for_stop() const;
  // The review gate: holds while "<gates>/api.ssar.hold" exists (see the routes above).
  void pass_review_gate(const httplib::Request& req);
  void add_routes();

  std::string m_prefix;
  bool m_started = true;
  mutable std::mutex m_mutex;
  std::string m_version = k_default_version;
  bool m_version_hangs = false;
  std::map<std::tuple<std::string, std::string, std::string>, Review> m_reviews;
  std::map<std::string, Patch> m_patches;
  std::filesystem::path m_gates;
  bool m_review_held = false;
  std::vector<Recorded> m_requests;
  // The requests being answered: where each is recorded, until its end is.
  std::map<const httplib::Request*, std::size_t> m_open;
  // Last, so it is destroyed first: its threads are joined while the handlers' state lives.
  test::LoopbackServer m_server;
};

}  // namespace tessaly::testing
