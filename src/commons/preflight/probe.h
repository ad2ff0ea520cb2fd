#pragma once
// The HTTP-01 reachability probe. Before a certificate is requested through the ACME HTTP-01
// challenge, it finds out whether requests for the platform's domain on port 80 reach the
// configured nodes:
//   1. a name check: the domain's addresses are compared with the nodes' host names;
//   2. otherwise a reachability check: every node serves a random token on port 80 through a
//      short-lived `nc` listener started over SSH, and the domain is fetched over plain HTTP
//      until the token comes back or the attempts run out.
// The result is success or an error whose message is one of two failure texts
// (k_http01_dns_failure, k_reachability_failure); the details go to the log
// (target "installer_commons::config::cert_manager_input").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "commons/config/settings.h"
#include "commons/config/validation.h"
#include "commons/ssh/ssh_manager.h"
#include "support/keyed_limit.h"
#include "support/result.h"

namespace tessaly::config::http01 {

inline constexpr std::string_view k_reachability_failure =
    "HTTP reachability check failed: Failed to reach domain";

// The probe's constants; the defaults are the production values, tests shorten them.
struct ProbeSettings {
  std::uint16_t http_port = 80;  // looked up, fetched and served by the listeners
  std::chrono::milliseconds first_pause{500};
  int attempts = 15;
  std::chrono::milliseconds retry_pause{1000};  // after every failed attempt, the last included
  std::chrono::milliseconds request_timeout{2000};
  int listener_lifetime_seconds = 15;  // the remote `timeout` and the local deadline
  std::uint16_t default_ssh_port = 22;
  std::size_t max_body_bytes = 64 * 1024;  // more of a response is not read
  std::size_t max_logged_chars = 512;      // of a mismatching body, in log lines and texts
  ssh::SshManager::Settings ssh{};         // the listeners' SSH limits
};

using NodeList = std::span<const KubernetesProvisioningNodeConfig* const>;

// Runs the whole probe and blocks the calling thread until it has finished: the name check,
// then, unless that decided, the reachability check, whose polling and listeners run on
// Runtime::current() and have ended when this returns. `known_hosts_path` is the installation's
// known-hosts file, which the listeners' SSH logins use. A stop request ends the polling at
// once, as a failure ("the check was interrupted" in the log).
Result<void> run_http01_probe_blocking(std::string_view domain, NodeList nodes,
                                       const SshConfig& ssh,
                                       const std::filesystem::path& known_hosts_path,
                                       const ProbeSettings& settings = {},
                                       const std::stop_token& stop = {});

// The probe as the configuration check takes it, bound to the known-hosts file and the run's
// stop token.
Http01Probe make_http01_probe(std::filesystem::path known_hosts_path, std::stop_token stop = {},
                              ProbeSettings settings = {});

enum class DnsCheck { Passed, NotPassed };

// The name check: passed when a node's host name is, byte for byte, one of the domain's
// addresses in their standard text form, or the domain itself. A domain that is neither an IP
// address nor a valid host name, or one that does not resolve, fails with the DNS failure text;
// the first without any network action.
Result<DnsCheck> http01_dns_check(std::string_view domain, NodeList nodes,
                                  const ProbeSettings& settings = {});

// The reachability check: runs one listener per node beside the polling of the domain for the
// token, then cancels and awaits the listeners. All listeners serve at once, however many nodes
// share an address; only their logins (up to the start of the command) are bounded, at most
// ssh::k_max_logins_per_host at once per `hostname`. Failure: the detailed reason.
Result<void> http01_reachability_check(std::string_view domain, NodeList nodes,
                                       const SshConfig& ssh,
                                       const std::filesystem::path& known_hosts_path,
                                       const ProbeSettings& settings = {},
                                       const std::stop_token& stop = {});

// Fetches "http://{domain}:{port}/" until a body holds the token; failure: the last attempt's
// failure text.
Result<void> poll_http01_token(std::string_view domain, std::string_view token,
                               const ProbeSettings& settings = {},
                               const std::stop_token& stop = {});

// One node's listener: logs in with its own SSH manager and runs the listener command until it
// ends, fails, reaches the lifetime or `stop` is requested. Reports only through log lines. It
// holds a place of the node's `hostname` in `logins` from its connect until its command has
// started, not while the command runs.
void run_http01_token_listener(const SshConfig& ssh, const KubernetesProvisioningNodeConfig& node,
                               const std::string& token,
                               const std::filesystem::path& known_hosts_path,
                               const ProbeSettings& settings, KeyedLimit& logins,
                               std::stop_token stop);

// The node's command: a `timeout`-bounded loop of `sudo nc -l -p <port> -q 1` serving the token
// as a plain-text HTTP response, one connection after another.
std::string listener_command(int lifetime_seconds, std::uint16_t port, std::string_view token);

}  // namespace tessaly::config::http01
