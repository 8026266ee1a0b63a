// vantor_echo_floor: the least a server on the APC ports can do. It listens on
// base-port + 1, + 2 and + 5, cuts what arrives at each ETX and answers every frame with
// one fixed status reply; an authorise or deauthorise request (codes 0x24 and 0x26) is
// also followed by one fixed status broadcast to every connection of the second channel.
// No logic, no log, no state: whatever vantor does beyond this is its own cost, so the
// same measurement run against both shows how far vantor is from the floor.
//
//   vantor_echo_floor [--base-port 5000]
//
// One thread and epoll, non-blocking sockets with TCP_NODELAY like vantor's. SIGTERM or
// SIGINT ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pos_wire.h"

using namespace vantor::wire;

namespace {

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

struct Client {
  int fd = -1;
  int channel = 0;
  std::string in;
  std::string out;
  bool writeArmed = false;
};

int g_ep = -1;
std::unordered_map<int, Client> g_clients;
std::vector<int> g_broadcast;  // sockets of the second channel

void Arm(Client& c, bool on) {
  if (c.writeArmed == on) return;
  epoll_event ev{};
  ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
  ev.data.fd = c.fd;
  ::epoll_ctl(g_ep, EPOLL_CTL_MOD, c.fd, &ev);
  c.writeArmed = on;
}

void Drop(int fd) {
  ::epoll_ctl(g_ep, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  if (g_clients[fd].channel == 2)
    for (std::size_t i = 0; i < g_broadcast.size(); ++i)
      if (g_broadcast[i] == fd) {
        g_broadcast[i] = g_broadcast.back();
        g_broadcast.pop_back();
        break;
      }
  g_clients.erase(fd);
}

// Sends or queues; false when the connection failed.
bool Send(Client& c, const std::string& bytes) {
  if (c.out.empty()) {
    const ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(bytes.size())) return true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    c.out.append(bytes, n > 0 ? static_cast<std::size_t>(n) : 0, std::string::npos);
  } else {
    c.out += bytes;
  }
  Arm(c, true);
  return true;
}

bool Flush(Client& c) {
  while (!c.out.empty()) {
    const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EINTR) continue;
      return false;
    }
    c.out.erase(0, static_cast<std::size_t>(n));
  }
  Arm(c, false);
  return true;
}

int Listen(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 1024) != 0) {
    std::fprintf(stderr, "echo_floor: port %d: %s\n", port, std::strerror(errno));
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int basePort = 5000;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::string(argv[i]) == "--base-port") basePort = std::atoi(argv[i + 1]);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGTERM, OnSignal);
  ::signal(SIGINT, OnSignal);
  RaiseFileLimit();

  // The replies are those of vantor to a status request and its status broadcast, so
  // that both send the same number of bytes.
  const std::string reply = Encode({0x01, 0x95, 0x00, 0x01, 0x11, 0x02, 0x52, 0x00});
  const std::string broadcast = Encode({0x02, 0x95, 0x00, 0x01, 0x11, 0x05, 0x52, 0x00});

  g_ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::unordered_map<int, int> listeners;  // socket -> channel
  for (int ch : {1, 2, 5}) {
    const int fd = Listen(basePort + ch);
    listeners[fd] = ch;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(g_ep, EPOLL_CTL_ADD, fd, &ev);
  }
  std::fprintf(stderr, "echo_floor: listening on %d, %d and %d\n", basePort + 1, basePort + 2, basePort + 5);

  epoll_event evs[256];
  char buf[65536];
  while (!g_stop) {
    const int n = ::epoll_wait(g_ep, evs, 256, 500);
    for (int i = 0; i < n; ++i) {
      const int fd = evs[i].data.fd;
      if (auto l = listeners.find(fd); l != listeners.end()) {
        for (;;) {
          const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (c < 0) break;
          const int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Client& nc = g_clients[c];
          nc.fd = c;
          nc.channel = l->second;
          if (l->second == 2) g_broadcast.push_back(c);
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = c;
          ::epoll_ctl(g_ep, EPOLL_CTL_ADD, c, &ev);
        }
        continue;
      }
      auto it = g_clients.find(fd);
      if (it == g_clients.end()) continue;
      Client& c = it->second;
      if ((evs[i].events & EPOLLOUT) && !Flush(c)) {
        Drop(fd);
        continue;
      }
      if (!(evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) continue;
      bool closed = false;
      for (;;) {
        const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r > 0) {
          c.in.append(buf, static_cast<std::size_t>(r));
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      bool failed = false;
      TakeFrames(c.in, [&](std::string_view f) {
        if (failed || !Send(c, reply)) {
          failed = true;
          return;
        }
        const int code = BodyByte(f, 1);
        if (code == 0x24 || code == 0x26) {
          std::vector<int> gone;
          for (int b : g_broadcast)
            if (!Send(g_clients[b], broadcast)) gone.push_back(b);
          for (int b : gone)
            if (b != fd) Drop(b);
          failed = failed || std::find(gone.begin(), gone.end(), fd) != gone.end();
        }
      });
      if (closed || failed) Drop(fd);
    }
  }
  return 0;
}
