/*
 * Keeps the two directions of a loopback TCP connection in two buffers. Send appends to the
 * outgoing one and calls Pump, which moves bytes both ways until the socket would block. Both do
 * nothing before Connect has succeeded. After the peer has gone, unsent bytes are dropped, while
 * received ones stay until Close or the next Connect.
 */
#include "loopback_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vantor::fuzz {

int LoopbackClient::Connect(std::uint16_t port) {
  Close(true);
  peerClosed_ = false;
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    return error;
  }
  // Non-blocking mode comes only after connect, which would otherwise return EINPROGRESS and count
  // as a failure here.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return 0;
}

void LoopbackClient::Send(std::string_view bytes) {
  if (fd_ < 0 || peerClosed_) return;
  out_.append(bytes);
  Pump();
}

bool LoopbackClient::Pump() {
  if (fd_ < 0) return false;
  bool moved = false;
  while (!out_.empty() && !peerClosed_) {
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) peerClosed_ = true;
      break;
    }
    out_.erase(0, static_cast<std::size_t>(n));
    moved = true;
  }
  char buf[65536];
  while (!peerClosed_) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      moved = true;
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      peerClosed_ = true;
      // The end also counts as movement, but once: the next call finds peerClosed_ set and skips
      // both loops.
      moved = true;
    }
    break;
  }
  if (peerClosed_) out_.clear();
  return moved;
}

void LoopbackClient::Close(bool reset) {
  if (fd_ >= 0) {
    if (reset) {
      const linger lg{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    ::close(fd_);
  }
  fd_ = -1;
  peerClosed_ = false;
  out_.clear();
  in_.clear();
}

}  // namespace vantor::fuzz
