/*
 * Builds the simulated data centre's workstation and nodes out of ip, ssh-keygen and sshd commands
 * and raw system calls, each failure reported as a non-empty string and "" meaning success.
 * World::build parses the built-in update and collector origins, writes a hosts file and a certs
 * folder holding only the test CA into a scratch directory, bind-mounts them over /etc/hosts and
 * /etc/ssl/certs, and raises bridge br0; tear_down undoes the mounts and removes the scratch.
 * Node::start lays out a node's root and sshd_config, then calls restart, which stops any old
 * process, can regenerate the host key, checks the config and calls launch. launch clones sshd's
 * init into new PID and network namespaces, wires a veth pair onto br0, releases the child through
 * a pipe and waits for its port.
 */
#include "e2e/harness/datacentre.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "build_settings.h"
#include "testing/child_process.h"
#include "testing/sshd_fixture.h"
#include "testing/test_pki.h"

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_ip = "/usr/sbin/ip";
constexpr const char* k_nsenter = "/usr/bin/nsenter";

// Runs a set-up command; "" when it succeeded, else what it said.
std::string setup(const std::vector<std::string>& argv) {
  // A non-zero exit yields the whole command line joined by spaces followed by its stderr, e.g.
  // "/usr/sbin/ip link set br0 up failed: <stderr>".
  const testing::RunResult result = testing::run(argv);
  if (result.exit_code == 0) return "";
  return fmt::format("{} failed: {}", fmt::join(argv, " "), result.err);
}

std::string bind_over(const fs::path& source, const char* target) {
  // A bind mount changes only what processes sharing this mount namespace see at `target`; errno's
  // text is returned on failure.
  if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) == 0) return "";
  return fmt::format("cannot bind {} over {}: {}", source.string(), target, std::strerror(errno));
}

}  // namespace

Origin parse_origin(std::string_view origin) {
  Origin parsed;
  std::string_view rest = origin.substr(origin.find("://") + 3);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::size_t colon = rest.rfind(':');
  const std::size_t bracket = rest.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    parsed.port = std::stoi(std::string(rest.substr(colon + 1)));
    rest = rest.substr(0, colon);
  }
  parsed.host = std::string(rest);
  in_addr ignored{};
  // Bracketed IPv6 or an address inet_pton accepts as IPv4; only the other hosts get a line in
  // build's hosts file.
  parsed.ip_literal =
      rest.starts_with('[') || ::inet_pton(AF_INET, parsed.host.c_str(), &ignored) == 1;
  return parsed;
}

World& world() {
  // Constructed on the first call; every caller in the process shares this one instance.
  static World the_world;
  return the_world;
}

std::string World::build() {
  m_update = parse_origin(settings::k_update_origin);
  m_collector = parse_origin(settings::k_datalake_endpoint);
  char scratch[] = "/tmp/e2e-workstation-XXXXXX";
  if (::mkdtemp(scratch) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
  m_scratch = scratch;

  // The file replaces /etc/hosts whole, so the localhost lines must be written again here.
  std::string hosts = "127.0.0.1 localhost\n::1 localhost\n";
  if (!m_update.ip_literal) hosts += fmt::format("{} {}\n", k_update_address, m_update.host);
  if (!m_collector.ip_literal) {
    hosts += fmt::format("{} {}\n", k_collector_address, m_collector.host);
  }
  testing::write_text(m_scratch / "hosts", hosts);
  // Read bits are added so processes other than the file's owner can resolve through the
  // bind-mounted file.
  fs::permissions(m_scratch / "hosts", fs::perms::others_read | fs::perms::group_read,
                  fs::perm_options::add);
  fs::create_directories(m_scratch / "certs");
  // Both names hold only the test CA, so a client using the system bundle trusts nothing else.
  const std::string ca = testing::read_pem(testing::TestPki::get().ca.cert);
  testing::write_text(m_scratch / "certs" / "ca-certificates.crt", ca);
  testing::write_text(m_scratch / "certs" / "test-ca.pem", ca);
  // The list's elements are evaluated left to right before the loop starts, so every mount and
  // bridge step runs; the first failure in order is the one returned.
  for (const std::string& failed : {bind_over(m_scratch / "hosts", "/etc/hosts"),
                                    bind_over(m_scratch / "certs", "/etc/ssl/certs"),
                                    setup({k_ip, "link", "add", "br0", "type", "bridge"}),
                                    setup({k_ip, "addr", "add", "10.213.0.1/24", "dev", "br0"}),
                                    setup({k_ip, "link", "set", "br0", "up"})}) {
    if (!failed.empty()) return failed;
  }
  return "";
}

void World::tear_down() {
  ::umount2("/etc/hosts", MNT_DETACH);
  ::umount2("/etc/ssl/certs", MNT_DETACH);
  std::error_code ignored;
  // The error_code overload keeps remove_all from throwing during teardown.
  if (!m_scratch.empty()) fs::remove_all(m_scratch, ignored);
}

std::unique_ptr<Node> Node::start(const fs::path& nodes_dir, int index, std::uint16_t port,
                                  const std::string& authorized_key, const fs::path& node_exec,
                                  std::string& error) {
  std::unique_ptr<Node> node(new Node());
  node->m_index = index;
  node->m_port = port;
  node->m_address = fmt::format("10.213.0.1{}", index);
  node->m_root = nodes_dir / node->m_address;
  const fs::path root = node->m_root;
  for (const char* dir : {"etc/ssh", "root/.ssh", "run", "var/log"}) {
    fs::create_directories(root / dir);
  }
  testing::write_text(root / "root/.ssh/authorized_keys", authorized_key + "\n");
  std::string config =
      testing::sshd_config_text(fmt::format("ListenAddress {}:{}", node->m_address, port),
                                root / "etc/ssh/ssh_host_ed25519_key", root / "run/sshd.pid",
                                root / "root/.ssh/authorized_keys");
  // Every session, whatever the client asks, runs node_exec with the node's root folder as its
  // argument.
  config += fmt::format("ForceCommand {} {}\nSubsystem sftp internal-sftp\n", node_exec.string(),
                        root.string());
  testing::write_text(root / "etc/ssh/sshd_config", config);
  // A new node always gets a freshly generated host key; on failure the reason goes to `error` and
  // null is returned.
  error = node->restart(true);
  if (!error.empty()) return nullptr;
  return node;
}

Node::~Node() { stop(); }

std::string Node::host_public_key() const {
  return testing::read_text(m_root / "etc/ssh/ssh_host_ed25519_key.pub");
}

void Node::stop() {
  // Guards the kill below: kill with pid -1 would signal every process the caller may signal.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  // Retries on EINTR so the killed init is reaped rather than left a zombie.
  while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  // The workstation's neighbour entry would send to the gone interface until probed out, longer
  // than an SSH attempt's limit: without it a connection finds no route at once, and a restarted
  // node is reached on its new interface.
  setup({"/usr/sbin/ip", "neigh", "flush", "to", m_address, "dev", "br0"});
}

void Node::pause() const { ::kill(m_pid, SIGSTOP); }

void Node::resume() const { ::kill(m_pid, SIGCONT); }

std::string Node::restart(bool new_host_key) {
  // Stopping first frees the address, port and veth name the new launch reuses.
  stop();
  const fs::path key = m_root / "etc/ssh/ssh_host_ed25519_key";
  if (new_host_key) {
    fs::remove(key);
    fs::remove(key.string() + ".pub");
    if (auto failed = setup({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C",
                             m_address, "-f", key.string()});
        !failed.empty()) {
      return failed;
    }
  }
  const std::string config = (m_root / "etc/ssh/sshd_config").string();
  // `sshd -t` checks the config, so a bad file reports sshd's message instead of a ten-second
  // launch timeout.
  if (auto failed = setup({"/usr/sbin/sshd", "-t", "-f", config}); !failed.empty()) return failed;
  return launch();
}

// The node's init is sshd itself, in new PID and network namespaces. It waits on a pipe until
// its side of the veth pair has its address, then becomes sshd.
std::string Node::launch() {
  const std::string config = (m_root / "etc/ssh/sshd_config").string();
  const std::string log = (m_root / "var/log/sshd.log").string();
  const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
  const char* envp[] = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", nullptr};
  int gate[2];
  // O_CLOEXEC keeps the pipe ends out of sshd after execve and out of children other threads
  // start.
  if (::pipe2(gate, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // With a null stack, clone behaves like fork; the child is pid 1 of a fresh PID namespace, and
  // SIGCHLD lets stop reap it with waitpid.
  const long pid = ::syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNET | SIGCHLD, nullptr, nullptr,
                             nullptr, nullptr);
  if (pid == 0) {
    // Only async-signal-safe calls from here: the parent has threads.
    ::close(gate[1]);
    char byte = 0;
    // Blocks until the parent has configured eth0; if the parent closes its end without writing,
    // read returns 0 and the child exits.
    if (::read(gate[0], &byte, 1) != 1) ::_exit(1);
    ::dup2(log_fd, STDOUT_FILENO);
    ::dup2(log_fd, STDERR_FILENO);
    ::execve(argv[0], const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    ::_exit(127);
  }
  ::close(gate[0]);
  ::close(log_fd);
  if (pid < 0) {
    ::close(gate[1]);
    return std::string("clone: ") + std::strerror(errno);
  }
  m_pid = static_cast<pid_t>(pid);
  const std::string veth = fmt::format("v{}", m_index);
  const std::string netns = fmt::format("--net=/proc/{}/ns/net", m_pid);
  // A veth left by the node's previous life goes with its namespace, not always at once.
  setup({k_ip, "link", "del", veth});
  std::string failed;
  // The peer named eth0 is created directly inside the child's network namespace, found by pid;
  // the host end joins br0.
  for (const auto& argv_step : std::vector<std::vector<std::string>>{
           {k_ip, "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
            std::to_string(m_pid)},
           {k_ip, "link", "set", veth, "master", "br0", "up"},
           {k_nsenter, netns, k_ip, "addr", "add", m_address + "/24", "dev", "eth0"},
           {k_nsenter, netns, k_ip, "link", "set", "eth0", "up"},
           {k_nsenter, netns, k_ip, "link", "set", "lo", "up"}}) {
    failed = setup(argv_step);
    if (!failed.empty()) break;
  }
  const char go = 1;
  // The byte is sent only if every network step succeeded; closing the end unwritten makes the
  // child exit.
  const bool released = failed.empty() && ::write(gate[1], &go, 1) == 1;
  ::close(gate[1]);
  if (!released) {
    stop();
    return failed.empty() ? "cannot release the node's init" : failed;
  }
  // Polls the port every 20 ms for up to 10 seconds, then kills the node and returns sshd's log.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (testing::port_accepts(m_address, m_port)) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  return "the node's sshd did not come up: " + testing::read_text(log);
}

}  // namespace tessaly::e2e
