#pragma once
// A real OpenSSH server for tests: its own directory, host key, authorized_keys and config,
// listening on 127.0.0.1 on a free port (or the address and port given), run as the current user,
// stopped by its pid on release. Its output goes to sshd.log in its directory (per-connection
// children would otherwise hold the test's pipes open).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_tree.h"

namespace tessaly::testing {

// A free TCP port on 127.0.0.1 (bound once and released).
std::uint16_t free_loopback_port();

// Writes text to a file (mode 0600).
void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);

class Sshd {
 public:
  struct Options {
    std::vector<std::string> authorized_keys;  // lines of authorized_keys
    std::vector<std::string> extra_config;     // more sshd_config lines
    std::string address = "127.0.0.1";         // another loopback address needs a namespace
    std::uint16_t port = 0;                    // 0: a free port
  };

  // Starts the server; nullopt (with the reason in `error`) when sshd is missing or fails.
  static std::unique_ptr<Sshd> start(const Options& options, std::string& error);
  ~Sshd();

  std::uint16_t port() const { return m_port; }
  const std::string& address() const { return m_address; }
  const std::string& user() const { return m_user; }
  const std::filesystem::path& dir() const { return m_tree.path(); }
  // The host key's public line ("ssh-ed25519 AAAA… ").
  std::string host_public_key() const;
  std::string log() const;
  // An OpenSSH `ssh` command line that logs in to this server as `user()` and runs `command`:
  // no configuration file, batch mode, the host key trusted on first use into `known_hosts`;
  // `options` go before the destination.
  std::vector<std::string> ssh_argv(const std::filesystem::path& known_hosts,
                                    const std::vector<std::string>& options,
                                    const std::string& command) const;

 private:
  Sshd() : m_tree("sshd") {}

  TempTree m_tree;
  std::uint16_t m_port = 0;
  std::string m_address;
  std::string m_user;
  std::optional<Child> m_child;
};

// The sshd_config lines every test server shares: `listen` (its Port/ListenAddress lines), the
// files named, key logins only, and sessions that skip the user's shell start-up files.
std::string sshd_config_text(const std::string& listen, const std::filesystem::path& host_key,
                             const std::filesystem::path& pid_file,
                             const std::filesystem::path& authorized_keys);

// True when a TCP connection to the IPv4 `host` and `port` is accepted.
bool port_accepts(const std::string& host, std::uint16_t port);

// True when /usr/sbin/sshd exists.
bool sshd_available();

// True when a TCP socket can be bound on ::1 (IPv6 is on).
bool ipv6_loopback_available();

// One more port of a server that answers like a node of its own: sshd runs `force_command`
// (through the user's shell) for every session arriving there, whatever the client asked;
// none: the port behaves like the main one.
struct ExtraPort {
  std::uint16_t port = 0;
  std::optional<std::string> force_command;
};

// Options::extra_config lines that serve every ExtraPort from one server: a Port line each,
// then a `Match LocalPort` block per forced command (sshd wants Match blocks after every global
// line, so these lines go last).
std::vector<std::string> extra_ports_config(const std::vector<ExtraPort>& ports);

// sshd's MaxStartups for the tests of many nodes behind one address (a NAT or bastion): its
// default "10:30:100" drops a connection past 10 unauthenticated with a probability of 30%
// (rising to 100% at 100); "10" drops every one, so that a fan-out without a bound per address
// fails every time, not every other time.
struct MaxStartupsRow {
  const char* name;
  const char* max_startups;
};
inline constexpr MaxStartupsRow k_max_startups_rows[] = {
    {"default_max_startups", "10:30:100"},
    {"every_login_past_10_dropped", "10"},
};
void PrintTo(const MaxStartupsRow& row, std::ostream* out);

// Options::extra_config lines of a server for nodes behind one address: the row's MaxStartups,
// the ExtraPorts (extra_ports_config), and every login held in authentication for a second, so
// that logins started together are unauthenticated together: an AuthorizedKeysCommand, run as
// the current user, appends "+" to `marks`, sleeps, appends "-" and hands out the lines of
// `keys`.
std::vector<std::string> one_address_config(const MaxStartupsRow& row,
                                            const std::vector<ExtraPort>& ports,
                                            const std::filesystem::path& keys,
                                            const std::filesystem::path& marks);

// The most logins that were in authentication at once, from the marks of one_address_config.
std::size_t most_logins_at_once(const std::filesystem::path& marks);

}  // namespace tessaly::testing
