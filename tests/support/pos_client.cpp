/*
 * Gives a test one TCP connection to a server on the same thread: sends go out whole, and received
 * bytes gather in a buffer that is cut into frames at each ETX. Reading happens only in Poll,
 * which the waiting methods call on every turn of the event loop they pump, so frames queue up
 * until a test takes them. The free functions at the end build request bodies and make bytes
 * readable.
 */
#include "support/pos_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "wire/frame_codec.h"
#include "support/event_loop.h"

namespace vantor::test {

PosClient::~PosClient() { Close(); }

void PosClient::Connect(std::uint16_t port, const char* host) {
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, host, &sa.sin_addr) != 1) throw std::runtime_error(std::string("not an address: ") + host);
  // The socket is still blocking here. The kernel completes the handshake for a listening socket,
  // so this returns although the server on this thread has not yet run its accept.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("connect failed");
  }
  // Without this, small frames sent one after another could be held back and merged by the kernel.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Only this flag starts afresh: frames not yet taken and the recorded bytes of an earlier
  // connection stay.
  peerClosed_ = false;
  // Let the server accept the connection before the test goes on.
  PumpFor(5);
}

void PosClient::SendRaw(const TData& bytes) {
  sent_.insert(sent_.end(), bytes.begin(), bytes.end());
  std::size_t off = 0;
  QDeadlineTimer deadline(kWaitMs);
  while (off < bytes.size()) {
    // With MSG_NOSIGNAL a peer that has gone gives an error, and so an exception, instead of a
    // SIGPIPE that ends the test program.
    const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (deadline.hasExpired()) throw std::runtime_error("send timed out");
      // The server reads on this same thread, so a full socket buffer empties only if its events
      // run here.
      QCoreApplication::processEvents();
    } else {
      throw std::runtime_error("send failed");
    }
  }
}

void PosClient::SendBody(const TData& body) { SendRaw(wire::EncodeFrame(body)); }

void PosClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void PosClient::Abort() {
  if (fd_ < 0) return;
  // Linger on with zero seconds makes close drop unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  Close();
}

bool PosClient::Poll() {
  if (fd_ < 0) return false;
  std::uint8_t tmp[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n > 0) {
      buf_.insert(buf_.end(), tmp, tmp + n);
      if (keepAll_) all_.insert(all_.end(), tmp, tmp + n);
      receivedBytes_ += static_cast<std::size_t>(n);
      continue;
    }
    // A return of 0 is the peer's orderly close; an error such as a reset counts as closed too.
    // EINTR only ends this round, and the next Poll reads on.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) peerClosed_ = true;
    break;
  }
  // Done after a close as well, so frames that came just before it can still be taken.
  SplitFrames();
  return !peerClosed_;
}

void PosClient::SplitFrames() {
  std::size_t start = 0;
  for (std::size_t i = 0; i < buf_.size(); ++i) {
    if (buf_[i] == wire::kETX) {
      frames_.emplace_back(buf_.begin() + static_cast<std::ptrdiff_t>(start),
                           buf_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      // With ETX at 3 and 7 in 10 bytes, the frames are bytes 0 to 3 and 4 to 7; the last two
      // bytes stay for the next read.
      start = i + 1;
    }
  }
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start));
}

bool PosClient::WaitFrames(std::size_t n, int timeoutMs) {
  return PumpUntil(
             [&] {
               Poll();
               // A close ends the wait early, so the count is checked again below to tell success
               // from a lost connection.
               return frames_.size() >= n || peerClosed_;
             },
             timeoutMs) &&
         frames_.size() >= n;
}

TData PosClient::NextFrame(int timeoutMs) {
  if (!WaitFrames(1, timeoutMs)) throw std::runtime_error("no frame arrived");
  TData f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

TData PosClient::NextBody(int timeoutMs) { return DecodeBody(NextFrame(timeoutMs)); }

// A frame already pending makes this false at once; an incomplete frame or a close does not count
// as something arriving.
bool PosClient::Silent(int ms) {
  PumpUntil(
      [&] {
        Poll();
        return !frames_.empty();
      },
      ms);
  return frames_.empty();
}

bool PosClient::WaitClosed(int timeoutMs) {
  return PumpUntil(
      [&] {
        Poll();
        return peerClosed_;
      },
      timeoutMs);
}

TData DecodeBody(const TData& frame) { return wire::FrameBody(frame).value_or(TData{}); }

TData Bytes(std::initializer_list<int> values) {
  TData out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TData LogonBody(int apc, std::string_view text) {
  // Sized once and filled, so no insert moves the header.
  TData body(4 + text.size());
  // For APC 2 and "UNSO_FPSTA_1" the header is 02 01 00 0C, 12 being the text's length. Byte 2
  // keeps the zero it was created with, and the one-byte length holds texts up to 255 characters.
  body[0] = static_cast<std::uint8_t>(apc);
  body[1] = 0x01;
  body[3] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), body.begin() + 4);
  return body;
}

std::string Hex(const TData& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

}  // namespace vantor::test
