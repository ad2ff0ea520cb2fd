/*
 * Resolves a host to stream addresses and opens a non-blocking TCP connection to the first one
 * that accepts, while honouring a stop token and a steady-clock deadline. IP literals are written
 * straight into a sockaddr; any other name goes through getaddrinfo in a task on the runtime,
 * whose future is checked in short slices. Each address gets a fresh socket, and a connect still
 * in progress is polled for writability in waits of at most 100 ms, with stop and deadline checked
 * before every wait. The first connected socket is returned; if none connects, the text of the
 * last recorded error is returned.
 */
#include "commons/ssh/tcp_connect.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <vector>

#include "support/error.h"
#include "support/runtime.h"

namespace tessaly::ssh {
namespace {

// Upper bound on any single wait, so a stop or a passed deadline is noticed within about 100 ms.
constexpr auto k_slice = std::chrono::milliseconds(100);

// One resolved address copied out of the addrinfo list; sockaddr_storage fits either family and
// `length` is the size connect must be given.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses `name` resolves to for a stream connection to `service`; none when it does not.
std::vector<Address> look_up(const std::string& name, const std::string& service) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::vector<Address> found;
  // A lookup failure returns an empty vector, which the caller reports as "could not resolve to
  // any address".
  if (getaddrinfo(name.c_str(), service.c_str(), &hints, &list) == 0) {
    for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
      Address address;
      std::memcpy(&address.storage, it->ai_addr, it->ai_addrlen);
      address.length = it->ai_addrlen;
      found.push_back(address);
    }
    freeaddrinfo(list);
  }
  return found;
}

// A stop wins over a passed deadline when both hold; nullopt means keep waiting.
std::optional<WaitEnd> check_end(const std::stop_token& stop,
                                 std::chrono::steady_clock::time_point deadline) {
  if (stop.stop_requested()) return WaitEnd::Stopped;
  if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::DeadlinePassed;
  return std::nullopt;
}

// Remaining time clamped to [1, 100] ms: 250 ms left gives 100, 40 gives 40, and a passed deadline
// gives 1, so poll never gets 0 or a negative (infinite) timeout.
int slice_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::milliseconds(1), k_slice).count());
}

}  // namespace

bool is_ip_literal(const std::string& host) {
  // Sized for an IPv6 address, the larger of the two, so either parse fits.
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

TcpResult tcp_connect(const std::string& host, std::uint16_t port, std::stop_token stop,
                      std::chrono::steady_clock::time_point deadline) {
  TcpResult result;
  std::vector<Address> addresses;
  Address literal;
  // Both views alias the same zeroed storage; only the family whose parse succeeds is filled in.
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    literal.length = sizeof(sockaddr_in);
    addresses.push_back(literal);
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    literal.length = sizeof(sockaddr_in6);
    addresses.push_back(literal);
  } else {
    // getaddrinfo cannot be interrupted: it runs on the runtime, and a lookup given up at the
    // deadline or a stop finishes there unobserved.
    auto lookup = Runtime::current().spawn([name = host, service = std::to_string(port)](
                                               std::stop_token) { return look_up(name, service); });
    // A zero wait only tests readiness; stop and deadline are checked before each blocking slice.
    while (lookup.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      if (auto end = check_end(stop, deadline)) {
        result.ended = end;
        return result;
      }
      // The wait's status is ignored here because the loop condition tests readiness again.
      lookup.wait_for(std::chrono::milliseconds(slice_ms(deadline)));
    }
    addresses = lookup.get();
  }
  if (addresses.empty()) {
    result.error = "could not resolve to any address";
    return result;
  }
  int last_error = 0;
  for (const Address& address : addresses) {
    // Non-blocking, so connect returns EINPROGRESS instead of blocking past the deadline.
    Fd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
      last_error = errno;
      continue;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) ==
        0) {
      result.fd = std::move(fd);
      return result;
    }
    // Any error other than EINPROGRESS abandons this address and moves to the next.
    if (errno != EINPROGRESS) {
      last_error = errno;
      continue;
    }
    while (true) {
      if (auto end = check_end(stop, deadline)) {
        result.ended = end;
        return result;
      }
      pollfd pfd{fd.get(), POLLOUT, 0};
      const int ready = ::poll(&pfd, 1, slice_ms(deadline));
      if (ready < 0 && errno != EINTR) {
        last_error = errno;
        break;
      }
      // A timeout or an EINTR loops back to check stop and deadline again.
      if (ready <= 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      // Once the socket is writable, SO_ERROR holds the connect result; 0 means connected,
      // anything else counts as this address's error.
      if (error == 0) {
        result.fd = std::move(fd);
        return result;
      }
      last_error = error;
      break;
    }
  }
  result.error = os_error_text(last_error);
  return result;
}

}  // namespace tessaly::ssh
