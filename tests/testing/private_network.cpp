/*
 * Moves the calling process into a new network namespace and brings that namespace's loopback up;
 * returns an empty text on success, else the reason.
 */
#include "testing/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessaly::testing {
namespace {

// Brings the loopback interface of the current namespace up.
bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  // The flags are read first so that setting IFF_UP and IFF_RUNNING keeps the others; the set is
  // skipped when the read failed.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  return up;
}

}  // namespace

std::string enter_private_network() {
  if (::geteuid() != 0) return "not run as root";
  if (::unshare(CLONE_NEWNET) != 0) {
    return std::string("cannot create a network namespace: ") + std::strerror(errno);
  }
  if (!loopback_up()) return "cannot bring the namespace's loopback up";
  return "";
}

}  // namespace tessaly::testing
