#include "commons/preflight/probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "commons/config/field_checks.h"
#include "commons/ssh/login_limits.h"
#include "platform/http/client.h"
#include "support/error.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/text.h"
#include "support/uuid.h"

namespace tessaly::config::http01 {
namespace {

constexpr std::string_view k_target = "installer_commons::config::cert_manager_input";
constexpr std::string_view k_cancelled = "the check was interrupted";

struct AddrinfoDeleter {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// The standard text of an address's IP: dotted decimal, or RFC 5952's compressed lower-case form.
std::string ip_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

// The IP texts the domain resolves to with the port, or the resolver's error text.
Result<std::set<std::string>> resolve(std::string_view domain, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host(domain);
  const std::string service = std::to_string(port);
  const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    const std::string reason = rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc);
    return Error("failed to lookup address information: " + reason);
  }
  std::unique_ptr<addrinfo, AddrinfoDeleter> owner(found);
  std::set<std::string> texts;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (std::string text = ip_text(entry->ai_addr); !text.empty()) {
      texts.insert(std::move(text));
    }
  }
  return texts;
}

// The announced length of a response, when it has a valid Content-Length.
std::optional<std::size_t> announced_length(const http::Response& response) {
  const auto value = response.header("Content-Length");
  if (!value) return std::nullopt;
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// A body as it is shown: at most `max_chars` code points, then "… (truncated, N bytes)" when
// anything was left out (N: the whole body's length as far as it is known).
struct ShownBody {
  std::string text;
  std::string suffix;
};

ShownBody shown_body(const std::string& text, const http::Response& response,
                     std::size_t max_chars) {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < text.size() && chars < max_chars) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  if (end == text.size() && !response.truncated) {
    return {text, {}};
  }
  const std::size_t total = std::max(announced_length(response).value_or(0), response.body.size());
  return {text.substr(0, end), fmt::format("… (truncated, {} bytes)", total)};
}

// When the polling has ended at the latest, counted from now: a login still waiting for its
// address then is of no use.
std::chrono::steady_clock::time_point polling_end(const ProbeSettings& settings) {
  return std::chrono::steady_clock::now() + settings.first_pause +
         settings.attempts * (settings.request_timeout + settings.retry_pause);
}

bool domain_is_valid(std::string_view domain) {
  return !validate_ip_address(domain) || !validate_hostname_syntax(domain);
}

}  // namespace

std::string listener_command(int lifetime_seconds, std::uint16_t port, std::string_view token) {
  // The \r and \n stay two characters each: the node's printf turns them into CR and LF.
  return fmt::format(
      R"(timeout {} bash -c 'while true; do printf "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}" | sudo nc -l -p {} -q 1; done')",
      lifetime_seconds, token.size(), token, port);
}

Result<DnsCheck> http01_dns_check(std::string_view domain, NodeList nodes,
                                  const ProbeSettings& settings) {
  log::info(k_target, "HTTP-01 validation: resolving domain '{}'...", domain);
  // The domain becomes the host of the HTTP request; anything but an IP address or a plain host
  // name (a user part, a path, a query) could redirect it, so it never reaches the network.
  if (!domain_is_valid(domain)) {
    log::warn(k_target, "HTTP-01 validation: DNS check failed: invalid domain name '{}'", domain);
    return Error(std::string(k_http01_dns_failure));
  }
  auto addresses = resolve(domain, settings.http_port);
  if (!addresses) {
    log::warn(k_target, "HTTP-01 validation: DNS check failed: {}", addresses.error().chain());
    return Error(std::string(k_http01_dns_failure));
  }
  for (const auto* node : nodes) {
    if (addresses->contains(node->hostname) || node->hostname == domain) {
      log::info(k_target, "HTTP-01 validation: DNS check passed — '{}' resolves to a node address.",
                domain);
      return DnsCheck::Passed;
    }
  }
  log::info(k_target,
            "HTTP-01 validation: '{}' resolves to none of the node addresses —              "
            "falling back to the reachability probe.",
            domain);
  return DnsCheck::NotPassed;
}

Result<void> poll_http01_token(std::string_view domain, std::string_view token,
                               const ProbeSettings& settings, const std::stop_token& stop) {
  const std::string url = fmt::format("http://{}:{}/", domain, settings.http_port);
  if (!sleep_unless_stopped(settings.first_pause, stop)) return Error(std::string(k_cancelled));
  log::info(k_target, "HTTP-01 validation: sending GET {}", url);

  http::Options options;
  options.protocols = "http";
  options.follow_redirects = false;
  options.connect_timeout = settings.request_timeout;
  options.total_timeout = settings.request_timeout;
  options.max_body_bytes = settings.max_body_bytes;
  options.truncate_body = true;

  std::string last_failure;
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    // A new client and connection for every attempt.
    const http::Client client(options);
    auto response = client.get(url, {}, stop);
    if (stop.stop_requested()) return Error(std::string(k_cancelled));
    if (!response) {
      // The client's own description, without its "Request to '…' failed" frame.
      const std::string& cause = response.error().root_cause();
      if (http::is_body_read_error(response.error())) {
        log::warn(k_target, "HTTP-01 validation: failed to read body on attempt {}: {}", attempt,
                  cause);
        last_failure = fmt::format("Failed to read body on attempt: {}", cause);
      } else {
        log::warn(k_target, "HTTP-01 validation: GET {} failed on attempt {}: {}", url, attempt,
                  cause);
        last_failure = fmt::format("Failed to make GET request to {}: {}", url, cause);
      }
    } else {
      // The status is not looked at: only the token proves the node answered.
      const std::string body = response->text();
      if (body.find(token) != std::string::npos) {
        return ok();
      }
      const ShownBody shown = shown_body(body, *response, settings.max_logged_chars);
      log::warn(k_target,
                "HTTP-01 validation: token mismatch on attempt {} (body: {}{}), retrying...",
                attempt, debug_quote(shown.text), shown.suffix.empty() ? "" : " " + shown.suffix);
      last_failure = fmt::format("Failed to validated token: expected {}, got {}{}", token,
                                 shown.text, shown.suffix);
    }
    if (!sleep_unless_stopped(settings.retry_pause, stop)) return Error(std::string(k_cancelled));
  }
  return Error(std::move(last_failure));
}

void run_http01_token_listener(const SshConfig& ssh, const KubernetesProvisioningNodeConfig& node,
                               const std::string& token,
                               const std::filesystem::path& known_hosts_path,
                               const ProbeSettings& settings, KeyedLimit& logins,
                               std::stop_token stop) {
  const std::uint16_t port = node.ssh_port.value_or(settings.default_ssh_port);
  const std::string command =
      listener_command(settings.listener_lifetime_seconds, settings.http_port, token);
  log::info(k_target, "HTTP-01 validation: starting nc listener on {} with token '{}'",
            node.hostname, token);
  // Its own manager: the key is read and decoded again, nothing is shared with other nodes.
  ssh::SshManager manager(ssh, known_hosts_path, settings.ssh);
  const auto key = manager.load_key();
  if (!key) return;
  // The node's address is held from the connect until the command is sent. sshd's MaxStartups
  // counts a connection until sshd has noted its login, which happens after the client is told;
  // a session that has opened a channel is past that. The running command holds no place: every
  // node has to serve at once while the domain is polled.
  auto place = logins.acquire(node.hostname, stop, polling_end(settings));
  if (!place) return;
  auto connection = manager.connect({ssh.user, node.hostname, port}, **key, {stop, std::nullopt});
  if (!connection) return;
  auto started = connection->start_command(command, {stop, std::nullopt});
  if (!started) return;
  place.reset();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.listener_lifetime_seconds);
  auto output = manager.collect_output(*started, {stop, deadline});
  if (output) return;
  if (const auto* error = std::get_if<ssh::SshError>(&output.error())) {
    log::error(k_target, "nc listener on '{}' failed: {}", node.hostname, error->display());
  } else if (std::get<ssh::Interrupted>(output.error()) == ssh::Interrupted::DeadlinePassed) {
    log::error(k_target, "nc listener on '{}' timed out after {}s", node.hostname,
               settings.listener_lifetime_seconds);
    started->stop();
  }
  // Cancelled: the command and connection are dropped as they are; the remote loop ends by its
  // own `timeout`.
}

Result<void> http01_reachability_check(std::string_view domain, NodeList nodes,
                                       const SshConfig& ssh,
                                       const std::filesystem::path& known_hosts_path,
                                       const ProbeSettings& settings, const std::stop_token& stop) {
  if (nodes.empty()) {
    return Error("HTTP-01 validation: node list is empty");
  }
  const std::string token = Uuid::v4().to_string();
  // The polling and the listeners run side by side on the runtime; the listeners' token fires
  // once the polling has ended, and run_all returns when they all have.
  std::stop_source polled;
  KeyedLimit logins(ssh::k_max_logins_per_host);
  std::vector<std::function<Result<void>(std::stop_token)>> jobs;
  jobs.reserve(nodes.size() + 1);
  jobs.emplace_back([&](std::stop_token) {
    Result<void> result = poll_http01_token(domain, token, settings, stop);
    polled.request_stop();
    return result;
  });
  for (const auto* node : nodes) {
    jobs.emplace_back([&, node](std::stop_token listeners_stop) -> Result<void> {
      run_http01_token_listener(ssh, *node, token, known_hosts_path, settings, logins,
                                std::move(listeners_stop));
      return ok();
    });
  }
  return run_all(Runtime::current(), std::move(jobs), k_run_all_default_deadline,
                 polled.get_token())
      .front();
}

Result<void> run_http01_probe_blocking(std::string_view domain, NodeList nodes,
                                       const SshConfig& ssh,
                                       const std::filesystem::path& known_hosts_path,
                                       const ProbeSettings& settings, const std::stop_token& stop) {
  TRY_ASSIGN(const DnsCheck dns, http01_dns_check(domain, nodes, settings));
  if (dns == DnsCheck::Passed) return ok();
  if (auto reached =
          http01_reachability_check(domain, nodes, ssh, known_hosts_path, settings, stop);
      !reached) {
    log::warn(k_target, "HTTP-01 validation: HTTP reachability check failed: {}",
              reached.error().chain());
    return Error(std::string(k_reachability_failure));
  }
  log::info(k_target, "HTTP-01 validation: HTTP reachability check passed.");
  return ok();
}

Http01Probe make_http01_probe(std::filesystem::path known_hosts_path, std::stop_token stop,
                              ProbeSettings settings) {
  return [known_hosts_path = std::move(known_hosts_path), stop = std::move(stop),
          settings = std::move(settings)](std::string_view domain, NodeList nodes,
                                          const SshConfig& ssh) {
    return run_http01_probe_blocking(domain, nodes, ssh, known_hosts_path, settings, stop);
  };
}

}  // namespace tessaly::config::http01
