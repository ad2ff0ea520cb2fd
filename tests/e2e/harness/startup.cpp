// The start-up of a process that builds the data centre. Without what that needs (root, unshare,
// sshd, ansible-playbook, nsenter, ip) the reason is kept for the caller to skip with.
#include "e2e/harness/startup.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/harness/datacentre.h"
#include "testing/private_network.h"

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;

// Why the data centre cannot be built here, or "".
std::string missing_prerequisite() {
  if (::geteuid() != 0) return "not run as root";
  for (const char* program :
       {"/usr/sbin/sshd", "/usr/bin/ansible-playbook", "/usr/bin/nsenter", "/usr/bin/ssh-keygen"}) {
    if (::access(program, X_OK) != 0) return std::string(program) + " is not installed";
  }
  if (::access("/usr/sbin/ip", X_OK) != 0 && ::access("/usr/bin/ip", X_OK) != 0) {
    return "ip (iproute2) is not installed";
  }
  return "";
}

void exit_now(int) { ::_exit(1); }

// Becomes the init of a new PID namespace that ends when this process's parent does, and runs
// the rest of the program in its child. Returns in that child; the others exit with its status.
std::string enter_pid_namespace() {
  if (::unshare(CLONE_NEWPID) != 0) {
    return std::string("cannot create a PID namespace: ") + std::strerror(errno);
  }
  const pid_t init = ::fork();
  if (init < 0) return std::string("fork: ") + std::strerror(errno);
  if (init > 0) {
    int status = 0;
    while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  // An init ignores a parent-death SIGKILL; SIGTERM with a handler ends it, and the kernel then
  // kills everything in the namespace.
  ::signal(SIGTERM, exit_now);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const pid_t harness = ::fork();
  if (harness < 0) std::_Exit(1);
  if (harness > 0) {
    int status = 0;
    while (true) {
      const pid_t ended = ::wait(&status);
      if (ended == harness) break;
      if (ended < 0 && errno != EINTR) std::_Exit(1);
    }
    std::fflush(stdout);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  ::signal(SIGTERM, SIG_DFL);
  return "";
}

std::string enter_workstation() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("cannot create a mount namespace: ") + std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    return std::string("cannot make / private with a fresh /proc: ") + std::strerror(errno);
  }
  if (auto reason = testing::enter_private_network(); !reason.empty()) return reason;
  std::error_code ignored;
  fs::create_directories("/run/sshd", ignored);  // sshd's privilege-separation directory
  return "";
}

// A .env beside or above the working directory would be loaded by the installer.
std::string stray_dotenv(fs::path dir) {
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".env")) return (dir / ".env").string();
    if (dir == dir.root_path()) break;
  }
  return "";
}

}  // namespace

bool start_datacentre() {
  std::string reason = missing_prerequisite();
  if (reason.empty()) reason = enter_pid_namespace();
  if (reason.empty()) reason = enter_workstation();
  if (reason.empty()) {
    if (const std::string dotenv = stray_dotenv(fs::temp_directory_path()); !dotenv.empty()) {
      std::fprintf(stderr, "a stray %s would reach every installer run\n", dotenv.c_str());
      return false;
    }
    reason = world().build();
  }
  world().set_unavailable(reason);
  return true;
}

}  // namespace tessaly::e2e
