/*
 * Starts a private OpenSSH server for a test and builds the sshd_config lines and client command
 * lines that go with it. Sshd::start makes a host key with ssh-keygen, writes authorized_keys and
 * a config (sshd_config_text plus the caller's extra lines), checks the config with sshd -t,
 * spawns sshd in the foreground with its output in sshd.log, and polls the port until it accepts.
 * The free functions build extra config lines for more ports and for logins held in
 * authentication, and most_logins_at_once reads back the marks those held logins leave. ssh_argv
 * then gives a client command for the running server.
 */
#include "testing/sshd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaly::testing {

namespace fs = std::filesystem;

namespace {

// The user this process runs as, which sshd runs as too.
std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  // getpwuid returns null when the effective uid has no passwd entry; "root" is used then.
  return entry != nullptr ? entry->pw_name : "root";
}

}  // namespace

std::uint16_t free_loopback_port() {
  // Binding to port 0 lets the kernel choose a port, which getsockname reads back; the socket is
  // closed before returning, so the port is only known to be free at that moment.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // 0 when bind or getsockname failed.
  return port;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  // The mode is set after the text is written, leaving the file readable and writable by its owner
  // only.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  // Reads the whole file; a file that cannot be opened gives an empty string.
  buffer << in.rdbuf();
  return buffer.str();
}

bool sshd_available() { return ::access("/usr/sbin/sshd", X_OK) == 0; }

bool ipv6_loopback_available() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // Only a bind to an ephemeral port on ::1 is tried; nothing listens.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::vector<std::string> extra_ports_config(const std::vector<ExtraPort>& ports) {
  std::vector<std::string> lines;
  // Every Port line comes first; only a port with a forced command gets a Match block. For
  // example, {2201, none} and {2202, "echo hi"} give "Port 2201", "Port 2202", "Match LocalPort
  // 2202", "  ForceCommand echo hi".
  for (const auto& extra : ports) lines.push_back("Port " + std::to_string(extra.port));
  for (const auto& extra : ports) {
    if (!extra.force_command) continue;
    lines.push_back("Match LocalPort " + std::to_string(extra.port));
    lines.push_back("  ForceCommand " + *extra.force_command);
  }
  return lines;
}

void PrintTo(const MaxStartupsRow& row, std::ostream* out) { *out << row.name; }

std::vector<std::string> one_address_config(const MaxStartupsRow& row,
                                            const std::vector<ExtraPort>& ports,
                                            const fs::path& keys, const fs::path& marks) {
  // MaxStartups is a global keyword, so it must come before any Match block.
  std::vector<std::string> lines{std::string("MaxStartups ") + row.max_startups};
  // The "Match all" block that follows ends any LocalPort block, so its key lookup applies on
  // every port, and "AuthorizedKeysFile none" makes the command the only source of keys.
  for (auto& line : extra_ports_config(ports)) lines.push_back(std::move(line));
  // A Match block: after every global line and the ports' blocks.
  lines.insert(lines.end(),
               {"Match all", "  AuthorizedKeysFile none",
                "  AuthorizedKeysCommand /bin/sh -c \"echo + >> " + marks.string() +
                    "; sleep 1; echo - >> " + marks.string() + "; cat " + keys.string() + "\"",
                "  AuthorizedKeysCommandUser " + current_user()});
  return lines;
}

std::size_t most_logins_at_once(const fs::path& marks) {
  std::size_t now = 0;
  std::size_t most = 0;
  for (const char mark : read_text(marks)) {
    // Each held login writes "+" before its sleep and "-" after, so a running count rises and
    // falls with them. For example, "++-+--" brings now to 1, 2, 1, 2, 1, 0, and most ends at 2.
    if (mark == '+') most = std::max(most, ++now);
    if (mark == '-') --now;
  }
  return most;
}

std::string sshd_config_text(const std::string& listen, const fs::path& host_key,
                             const fs::path& pid_file, const fs::path& authorized_keys) {
  // `listen` has no trailing newline; each later line ends with one, so extra_config lines can be
  // appended straight after.
  return listen + "\nHostKey " + host_key.string() + "\nPidFile " + pid_file.string() +
         "\nAuthorizedKeysFile " + authorized_keys.string() +
         "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
         "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
         // bash sources ~/.bashrc for a top-level command run by sshd; a developer's shell
         // set-up (slow, locking, printing) must not reach the tests, and a killed session must
         // not leave its locks behind.
         "SetEnv SHLVL=1\n";
}

bool port_accepts(const std::string& host, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  // A single blocking connect that is closed at once: it shows only that something listens.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::unique_ptr<Sshd> Sshd::start(const Options& options, std::string& error) {
  if (!sshd_available()) {
    error = "/usr/sbin/sshd is not installed";
    return nullptr;
  }
  // Only sshd started as root needs this directory; any error is ignored here.
  if (::geteuid() == 0) {
    std::error_code ignored;
    fs::create_directories("/run/sshd", ignored);  // the privilege-separation directory
  }
  std::unique_ptr<Sshd> sshd(new Sshd());
  const fs::path dir = sshd->dir();
  sshd->m_user = current_user();
  // A host key with an empty passphrase, written into the server's own directory.
  const RunResult keygen = run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "host", "-f",
                                (dir / "host_ed25519").string()});
  if (keygen.exit_code != 0) {
    error = "ssh-keygen failed: " + keygen.err;
    return nullptr;
  }
  std::string keys;
  for (const auto& line : options.authorized_keys) keys += line + "\n";
  write_text(dir / "authorized_keys", keys);
  // Up to three tries; when options.port is 0 each try takes a new free port, otherwise the same
  // port is used again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    sshd->m_port = options.port != 0 ? options.port : free_loopback_port();
    sshd->m_address = options.address;
    std::string config = sshd_config_text(
        "Port " + std::to_string(sshd->m_port) + "\nListenAddress " + options.address,
        dir / "host_ed25519", dir / "sshd.pid", dir / "authorized_keys");
    for (const auto& line : options.extra_config) config += line + "\n";
    write_text(dir / "sshd_config", config);
    // A config that fails sshd -t would fail on every try, so start gives up at once.
    const RunResult check = run({"/usr/sbin/sshd", "-t", "-f", (dir / "sshd_config").string()});
    if (check.exit_code != 0) {
      error = "sshd -t failed: " + check.err;
      return nullptr;
    }
    // -D keeps sshd in the foreground so the Child is the server itself; -e sends its log to
    // stderr, which goes to sshd.log.
    sshd->m_child = Child::spawn(
        {"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()}, dir / "sshd.log");
    if (!sshd->m_child) {
      error = "could not start sshd";
      return nullptr;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 20 ms for up to 5 s, and stops early when sshd exits, for example when it could
    // not bind the port.
    while (std::chrono::steady_clock::now() < end && sshd->m_child->running()) {
      if (port_accepts(sshd->m_address, sshd->m_port)) return sshd;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Drops this try's process before the next try.
    sshd->m_child.reset();
  }
  // The log gives sshd's own reason after the last try.
  error = "sshd did not start: " + sshd->log();
  return nullptr;
}

// The server stops first, while its directory and files still exist; m_tree is destroyed after.
Sshd::~Sshd() { m_child.reset(); }

std::string Sshd::host_public_key() const { return read_text(dir() / "host_ed25519.pub"); }

std::string Sshd::log() const { return read_text(dir() / "sshd.log"); }

std::vector<std::string> Sshd::ssh_argv(const fs::path& known_hosts,
                                        const std::vector<std::string>& options,
                                        const std::string& command) const {
  std::vector<std::string> argv = {"ssh",
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "BatchMode=yes",
                                   "-o",
                                   "StrictHostKeyChecking=accept-new",
                                   "-o",
                                   "UserKnownHostsFile=" + known_hosts.string(),
                                   "-p",
                                   std::to_string(m_port)};
  // Caller options go after -p, so they can add more -o settings; the destination and then the
  // command come last, because ssh takes what follows the destination as the remote command.
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(m_user + "@" + m_address);
  argv.push_back(command);
  return argv;
}

}  // namespace tessaly::testing
