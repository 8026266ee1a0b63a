/*
 * Moves the calling thread into a new network namespace, brings loopback up there, and returns
 * through a descriptor of the old one.
 */
#include "support/private_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vantor::test {
namespace {

bool LoopbackUp() {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    // Added to the flags just read, so the others are kept.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  ::close(s);
  return up;
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  // Opened before unshare, after which this path would name the new namespace.
  former_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (former_ < 0) return;
  if (::unshare(CLONE_NEWNET) != 0) return;
  ok_ = LoopbackUp();
}

PrivateNetwork::~PrivateNetwork() {
  if (former_ < 0) return;
  ::setns(former_, CLONE_NEWNET);
  ::close(former_);
}

}  // namespace vantor::test
