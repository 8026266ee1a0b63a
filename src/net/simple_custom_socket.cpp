#include <QPointer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/ip_address.h"
#include "net/simple_tcp.h"

namespace vantor::net {
namespace {

// One read event takes at most kMaxReadPerTurn from a connection before handing it on,
// so a client that floods the socket cannot keep the others waiting; it is read in
// pieces of this size, so a short burst needs no more.
constexpr std::size_t kReadChunk = 16u << 10;

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

TSimpleCustomSocket::TSimpleCustomSocket(QObject* owner) : TTimerComponent(owner) {}

TSimpleCustomSocket::~TSimpleCustomSocket() = default;

void TSimpleCustomSocket::DoSetActive(bool value) {
  if (value == FActive) return;
  FActive = value;
  if (value)
    OpenSocket();
  else
    CloseSocket();
}

void TSimpleCustomSocket::DoSetHost(const std::string& value) {
  if (value == FHost) return;
  if (!FActive) {
    FHost = value;
    return;
  }
  if (!AllowChangeHostAndPortOnConnection) throw Exception("Cannot change Host while active");
  SetActive(false);
  FHost = value;
  SetActive(true);
}

void TSimpleCustomSocket::DoSetPort(std::uint16_t value) {
  if (value == FPort) return;
  if (!FActive) {
    FPort = value;
    return;
  }
  if (!AllowChangeHostAndPortOnConnection) throw Exception("Cannot change Port while active");
  SetActive(false);
  FPort = value;
  SetActive(true);
}

void TSimpleCustomSocket::ReportError(int socket, int errorCode) {
  const std::string text = SocketErrorText(errorCode);
  if (OnError) {
    OnError(this, socket, errorCode, text);
    return;
  }
  throw ESocketError(errorCode, text);
}

void TSimpleCustomSocket::SocketError(int socket, int errorCode) { ReportError(socket, errorCode); }

void TSimpleCustomSocket::CloseSocket() {
  if (FSocket == -1) return;
  HardClose(FSocket);
  FSocket = -1;
}

void TSimpleCustomSocket::HardClose(int socket) {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  linger lg{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(socket);
}

int TSimpleCustomSocket::SendBuf(TSimpleTCPClient& connection, const void* buffer, int length) {
  const int sock = connection.FSocket;
  if (sock == -1 || length <= 0) return 0;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  const auto size = static_cast<std::size_t>(length);
  if (TSimpleTCPServer* server = connection.FServer; server && server->GetOutputGate())
    server->GetOutputGate()->BeforeSend(connection);
  std::size_t sent = 0;
  if (connection.PendingOutput() == 0 && !connection.OutputHeld()) {
    for (;;) {
      const ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        break;
      }
      const int err = errno;
      if (err == EINTR) continue;
      if (WouldBlock(err)) break;
      connection.SocketError(sock, WinSockErrorFromErrno(err));
      return -1;
    }
  }
  if (sent < size && !connection.Enqueue(data + sent, size - sent)) {
    connection.SocketError(sock, kWsaENoBufs);
    return -1;
  }
  return length;
}

int TSimpleCustomSocket::ReceiveBuf(TSimpleTCPClient& connection, void* buffer, int size) {
  const int sock = connection.FSocket;
  if (sock == -1 || size <= 0) return 0;
  // Whoever handles the notifications of this connection handles its close and errors.
  TSimpleCustomSocket* owner = connection.FServer ? static_cast<TSimpleCustomSocket*>(connection.FServer)
                                                  : static_cast<TSimpleCustomSocket*>(&connection);
  auto* out = static_cast<std::uint8_t*>(buffer);
  ssize_t n;
  do {
    n = ::recv(sock, out, static_cast<std::size_t>(size), 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    owner->HandleClose(sock);
    return 0;
  }
  if (n < 0) {
    const int err = errno;
    if (!WouldBlock(err)) {
      owner->SocketError(sock, WinSockErrorFromErrno(err));
      return -1;
    }
    n = 0;
  }
  // A receive re-arms the read notification that a data-available handler suspended.
  connection.FReadSuspended = false;
  if (connection.FReadNotifier) connection.FReadNotifier->setEnabled(connection.WantsReadable());
  return static_cast<int>(n);
}

void TSimpleCustomSocket::ReadHandling(TSimpleTCPClient& connection) {
  const int sock = connection.FSocket;
  if (sock == -1) return;

  // With a data-available handler, the handler reads; reading stays suspended until it
  // receives, so the notification does not fire again and again meanwhile.
  // Without such a handler the count is not needed, and the read below finds out.
  int waiting = 0;
  if (HasDataAvailableHandler() && ::ioctl(sock, FIONREAD, &waiting) != 0) {
    SocketError(sock, WinSockErrorFromErrno(errno));
    return;
  }
  QPointer<TSimpleCustomSocket> self(this);
  QPointer<TSimpleTCPClient> conn(&connection);
  if (waiting > 0) {
    bool handled = false;
    HandleDataAvailable(&connection, waiting, handled);
    if (handled) {
      if (conn && connection.FSocket == sock && connection.FReadNotifier) {
        connection.FReadSuspended = true;
        connection.FReadNotifier->setEnabled(false);
      }
      return;
    }
  }

  // Read until the socket is drained or the turn's share has been taken. The buffer is
  // kept from read to read (at most a turn's share), so its bytes are not cleared on every
  // read; a handler that reads again meanwhile gets a buffer of its own.
  std::vector<std::uint8_t> stream = std::move(FReadBuffer);
  std::size_t used = 0;
  bool closed = false;
  int error = 0;
  while (used < kMaxReadPerTurn) {
    if (stream.size() < used + kReadChunk) stream.resize(used + kReadChunk);
    const ssize_t n = ::recv(sock, stream.data() + used, kReadChunk, 0);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      // A short read has emptied the socket; more bytes, or the close, notify again.
      if (static_cast<std::size_t>(n) < kReadChunk) break;
      continue;
    }
    if (n == 0) {
      closed = true;
    } else if (errno == EINTR) {
      continue;
    } else if (!WouldBlock(errno)) {
      error = WinSockErrorFromErrno(errno);
    }
    break;
  }

  if (used > 0) HandleRead(&connection, TStream(stream.data(), used));
  if (!self) return;
  if (FReadBuffer.size() < stream.size()) FReadBuffer = std::move(stream);
  // The handler may have freed or dropped the connection; a dropped one has no socket.
  if (!conn || connection.FSocket != sock) return;
  connection.AccountHeld(true);
  if (!conn || connection.FSocket != sock) return;  // the budget closed it
  if (error != 0) {
    SocketError(sock, error);
  } else if (closed) {
    // What the peer sent before it closed is still handled: the close waits for the
    // turn the handler asked for (or for the input to be let go).
    if (connection.FTurnPending || connection.InputHeld())
      connection.FCloseAfterTurn = true;
    else
      HandleClose(sock);
  }
}

}  // namespace vantor::net
