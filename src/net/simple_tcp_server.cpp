#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <utility>

#include "common/descriptor_reserve.h"
#include "common/uncaught.h"
#include "net/buffer_budget.h"
#include "net/ip_address.h"
#include "net/simple_tcp.h"

namespace vantor::net {
namespace {

// After a failing accept (for example too many open files) the server pauses accepting
// for this long instead of spinning on a listening socket that stays readable.
constexpr int kAcceptRetryMs = 100;
// Connections taken per accept notification, so a burst cannot starve the others.
constexpr int kMaxAcceptsPerEvent = 64;

// Binds a socket to its address and listens; the port it got (0 asks for one) goes to
// `bound`. False, with errno, when it cannot.
template <typename SockAddr>
bool BindAndListen(int sock, SockAddr& sa, in_port_t SockAddr::*port, std::uint16_t& bound) {
  if (::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(sock, kListenBacklog) != 0)
    return false;
  socklen_t len = sizeof sa;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) == 0) bound = ntohs(sa.*port);
  return true;
}

}  // namespace

TSimpleTCPServer::TSimpleTCPServer(QObject* owner) : TSimpleCustomSocket(owner) {}

TSimpleTCPServer::~TSimpleTCPServer() {
  FDestroying = true;
  if (FActive) {
    FActive = false;
    CloseSocket();
  }
  if (FBudget) FBudget->Unregister(this);
}

void TSimpleTCPServer::SetBufferBudget(BufferBudget* budget) {
  if (FBudget) FBudget->Unregister(this);
  FBudget = budget;
  if (FBudget) FBudget->Register(this);
}

int TSimpleTCPServer::Send(TSimpleTCPClient* client, const void* buffer, int bufSize) {
  return client ? SendBuf(*client, buffer, bufSize) : 0;
}

void TSimpleTCPServer::Broadcast(const void* buffer, int bufSize) {
  // Sending may drop connections from the list, so walk a copy of it.
  std::vector<TSimpleTCPClient*> targets;
  targets.reserve(static_cast<std::size_t>(FConnections.Count()));
  for (const auto& c : FConnections) targets.push_back(c.get());
  std::vector<std::pair<int, int>> failures;
  for (TSimpleTCPClient* c : targets) {
    const int sock = c->FSocket;
    if (sock == -1) continue;
    try {
      SendBuf(*c, buffer, bufSize);
    } catch (const ESocketError& e) {
      failures.emplace_back(sock, e.code());
    }
  }
  // Every failure is reported. Without an OnError handler only one error can be raised to
  // the caller, so the ones before it go to the application's error handling.
  for (std::size_t i = 0; i + 1 < failures.size(); ++i)
    GuardEvent([&] { ReportError(failures[i].first, failures[i].second); });
  if (!failures.empty()) ReportError(failures.back().first, failures.back().second);
}

int TSimpleTCPServer::Receive(TSimpleTCPClient* client, void* buffer, int bufSize) {
  return client ? ReceiveBuf(*client, buffer, bufSize) : 0;
}

TSimpleTCPClient* TSimpleTCPServer::FindConnection(int socket, bool fromEnd) const {
  const int n = FConnections.Count();
  for (int k = 0; k < n; ++k) {
    TSimpleTCPClient* c = FConnections[fromEnd ? n - 1 - k : k];
    if (c->FSocket == socket) return c;
  }
  return nullptr;
}

void TSimpleTCPServer::DropConnection(TSimpleTCPClient* client) {
  std::unique_ptr<TSimpleTCPClient> owned = FConnections.Extract(client);
  if (owned && !FDestroying && OnConnectionRemoved) OnConnectionRemoved(this, client);
  client->ForgetHeld();
  client->ReleaseSocket();
  client->FServer = nullptr;
  client->FGone = true;
  client->FActive = false;
  client->FConnected = false;
  if (owned) owned.release()->deleteLater();
}

void TSimpleTCPServer::SocketError(int socket, int errorCode) {
  if (socket == FSocket) {
    SetActive(false);
  } else if (TSimpleTCPClient* c = FindConnection(socket, true)) {
    DropConnection(c);
  }
  ReportError(socket, errorCode);
}

void TSimpleTCPServer::PauseAccepting(bool paused) {
  FAcceptPaused = paused;
  if (FAcceptNotifier) FAcceptNotifier->setEnabled(!paused);
}

int TSimpleTCPServer::NewListeningSocket(int family) {
  const int sock = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    SocketError(-1, WinSockErrorFromErrno(errno));
    return -1;
  }
  FSocket = sock;
  // Lets a restarted server listen again while old connections linger in TIME_WAIT;
  // on Linux it does not let two servers listen on one port.
  const int one = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return sock;
}

int TSimpleTCPServer::OpenSocket4() {
  const int sock = NewListeningSocket(AF_INET);
  if (sock < 0) return -1;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(FPort);
  sa.sin_addr.s_addr = FListenAddress.empty() ? htonl(INADDR_ANY) : StrToIP(FListenAddress);
  if (!BindAndListen(sock, sa, &sockaddr_in::sin_port, FBoundPort)) {
    SocketError(sock, WinSockErrorFromErrno(errno));
    return -1;
  }
  return sock;
}

int TSimpleTCPServer::OpenSocket6() {
  in6_addr address{};
  if (::inet_pton(AF_INET6, FListenAddress.c_str(), &address) != 1) {
    SocketError(-1, kWsaEFault);
    return -1;
  }
  const int sock = NewListeningSocket(AF_INET6);
  if (sock < 0) return -1;
  const int one = 1;
  // "::" is every IPv6 address, not every address of both kinds.
  ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(FPort);
  sa.sin6_addr = address;
  if (!BindAndListen(sock, sa, &sockaddr_in6::sin6_port, FBoundPort)) {
    SocketError(sock, WinSockErrorFromErrno(errno));
    return -1;
  }
  return sock;
}

void TSimpleTCPServer::OpenSocket() {
  const int sock = FListenAddress.find(':') != std::string::npos ? OpenSocket6() : OpenSocket4();
  if (sock < 0) return;
  FAcceptNotifier = std::make_unique<QSocketNotifier>(sock, QSocketNotifier::Read);
  FAcceptNotifier->setEnabled(!FAcceptPaused);
  QObject::connect(FAcceptNotifier.get(), &QSocketNotifier::activated, this,
                   [this] { GuardEvent([this] { HandleAcceptConnect(); }); });
}

void TSimpleTCPServer::CloseSocket() {
  DisposeNotifier(FAcceptNotifier);
  while (FConnections.Count() > 0) {
    TSimpleTCPClient* last = FConnections[FConnections.Count() - 1];
    std::unique_ptr<TSimpleTCPClient> owned = FConnections.Extract(last);
    owned->ForgetHeld();
    owned->FServer = nullptr;
    owned->FGone = true;
    owned->ReleaseSocket();
    // Freed once the current event is handled, as this may run inside one of its
    // events; a server being destroyed frees them at once.
    if (!FDestroying) owned.release()->deleteLater();
  }
  if (FSocket != -1) {
    ::close(FSocket);
    FSocket = -1;
  }
  FBoundPort = 0;
}

void TSimpleTCPServer::HandleAcceptConnect() {
  for (int k = 0; k < kMaxAcceptsPerEvent && FSocket != -1 && !FAcceptPaused; ++k) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int sock = ::accept4(FSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      if (err == EINTR || err == ECONNABORTED) continue;
      // Out of descriptors: the waiting connection is taken with one lent by the reserve
      // and closed, so that it does not sit in the queue for ever.
      if (OutOfDescriptors(err)) ShedWaitingConnection();
      // The server keeps listening; it only pauses so that a lasting failure does not
      // spin, then reports the error.
      if (FAcceptNotifier) {
        FAcceptNotifier->setEnabled(false);
        QTimer::singleShot(kAcceptRetryMs, this, [this] {
          if (FAcceptNotifier) FAcceptNotifier->setEnabled(!FAcceptPaused);
        });
      }
      ReportError(FSocket, WinSockErrorFromErrno(err));
      return;
    }
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto conn = std::make_unique<TSimpleTCPClient>();
    conn->FSocket = sock;
    if (peer.ss_family == AF_INET6) {
      const auto& peer6 = reinterpret_cast<const sockaddr_in6&>(peer);
      char text[INET6_ADDRSTRLEN] = {};
      conn->FHost = ::inet_ntop(AF_INET6, &peer6.sin6_addr, text, sizeof text) ? text : "";
      conn->FPeerPort = ntohs(peer6.sin6_port);
    } else {
      const auto& peer4 = reinterpret_cast<const sockaddr_in&>(peer);
      conn->FHost = IPToStr(peer4.sin_addr.s_addr);
      conn->FPeerPort = ntohs(peer4.sin_port);
    }
    conn->FPort = FPort;
    conn->FAcceptedAt = static_cast<std::int64_t>(::time(nullptr));
    conn->FActive = true;
    conn->FConnected = true;
    conn->FServer = this;
    bool accept = true;
    if (OnAccept) OnAccept(this, conn.get(), accept);
    if (!accept) continue;  // freeing the object closes the socket
    TSimpleTCPClient* c = conn.get();
    c->Attach(sock);
    FConnections.Add(std::move(conn));
    if (OnClientConnected) OnClientConnected(this, c);
  }
}

bool TSimpleTCPServer::ShedWaitingConnection() {
  if (!ReleaseSpareDescriptor()) return false;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int sock;
  do {
    sock = ::accept4(FSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (sock < 0 && errno == EINTR);
  if (sock >= 0) {
    // A reset, so the peer knows at once.
    linger lg{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(sock);
  }
  RefillDescriptorReserve();
  if (sock >= 0 && OnRefused)
    OnRefused(this, IPToStr(peer.sin_addr.s_addr), ntohs(peer.sin_port), "no descriptor left");
  return sock >= 0;
}

void TSimpleTCPServer::HandleClose(int socket) {
  TSimpleTCPClient* c = FindConnection(socket, false);
  if (!c) return;
  std::unique_ptr<TSimpleTCPClient> owned = FConnections.Extract(c);
  if (!FDestroying && OnClientDisconnected) OnClientDisconnected(this, c);
  if (!FDestroying && OnConnectionRemoved) OnConnectionRemoved(this, c);
  c->ForgetHeld();
  c->ReleaseSocket();
  c->FServer = nullptr;
  c->FGone = true;
  owned.release()->deleteLater();
}

void TSimpleTCPServer::HandleDataAvailable(TSimpleTCPClient* client, int dataSize, bool& handled) {
  if (OnClientDataAvailable) {
    OnClientDataAvailable(this, client, dataSize);
    handled = true;
  }
}

void TSimpleTCPServer::HandleRead(TSimpleTCPClient* client, TStream stream) {
  if (OnClientRead) OnClientRead(this, client, stream);
}

}  // namespace vantor::net
