// The start-up of the data-centre tests, before any thread exists: a PID namespace whose init
// dies with the test process (so no node, installer or stand-in outlives it, even a CTest
// time-out), and inside it the operator's workstation: private mount and network namespaces, a
// fresh /proc, the build's update and collector host names resolved to loopback addresses, and
// only the test CA trusted. Without what that needs, every test is skipped with the reason.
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
#include <string_view>

#include <gtest/gtest.h>

#include "e2e/harness/datacentre.h"
#include "testing/private_network.h"

namespace {

namespace fs = std::filesystem;
using tessaly::e2e::world;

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
  if (auto reason = tessaly::testing::enter_private_network(); !reason.empty()) return reason;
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

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) listing = true;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  std::string reason = missing_prerequisite();
  if (reason.empty()) reason = enter_pid_namespace();
  if (reason.empty()) reason = enter_workstation();
  if (reason.empty()) {
    if (const std::string dotenv = stray_dotenv(fs::temp_directory_path()); !dotenv.empty()) {
      std::fprintf(stderr, "a stray %s would reach every installer run\n", dotenv.c_str());
      return 1;
    }
    reason = world().build();
  }
  world().set_unavailable(reason);
  const int result = RUN_ALL_TESTS();
  world().tear_down();
  return result;
}
