#pragma once
// Name resolution and TCP connection under a deadline and a stop token, for the SSH client.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "support/files.h"

namespace tessaly::ssh {

// When a wait ends early: the stop token fired, or the deadline passed.
enum class WaitEnd { Stopped, DeadlinePassed };

// Either a connected, non-blocking, close-on-exec socket, a wait that ended, or an error text.
struct TcpResult {
  Fd fd;
  std::optional<WaitEnd> ended;
  std::string error;  // set when neither fd nor ended is
};

// Resolves `host` (an IP literal needs no lookup; names are looked up by getaddrinfo on
// Runtime::current(), whose answer is not awaited past the deadline or a stop) and connects to
// the addresses in order; the last error counts. Error texts: "could not resolve to any address" or
// the OS text.
TcpResult tcp_connect(const std::string& host, std::uint16_t port, std::stop_token stop,
                      std::chrono::steady_clock::time_point deadline);

// True when `host` is an IPv4 or IPv6 address literal.
bool is_ip_literal(const std::string& host);

}  // namespace tessaly::ssh
