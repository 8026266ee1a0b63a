/*
 * Runs one TCP connection, either dialled out from here or accepted by a server. Attach ties the
 * socket to a read and a write notifier: readable events go to ReadHandling of the server or of
 * the object itself, while writable events first settle a pending connect and later flush the
 * output queue. Several flags and a hold counter can stop reading, and WantsReadable combines
 * them. After an error, an outgoing client deactivates itself and may try again, whereas an
 * accepted connection leaves its server's list.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/later.h"
#include "common/uncaught.h"
#include "net/buffer_budget.h"
#include "net/ip_address.h"
#include "net/simple_tcp.h"

namespace vantor::net {

TSimpleTCPClient::TSimpleTCPClient(QObject* owner) : TSimpleCustomSocket(owner) { FMonitorInterval = 20000; }

TSimpleTCPClient::~TSimpleTCPClient() {
  // The user object goes while the socket and buffers still exist, so its destructor can still
  // reach the connection. ReleaseSocket is then called directly, bypassing CloseSocket, so
  // OnDisconnected is not raised.
  FUser.reset();
  FDestroying = true;
  FMonitorTimer.stop();
  ReleaseSocket();
}

void TSimpleTCPClient::SetAutoReconnectInterval(int ms) {
  FMonitorInterval = ms;
  UpdateTimer();
}

int TSimpleTCPClient::Send(const void* buffer, int bufSize) { return SendBuf(*this, buffer, bufSize); }

void TSimpleTCPClient::PauseReading(bool paused) {
  FReadPaused = paused;
  // Ending a pause does not force reading on: a hold or a pending turn keeps the notifier off. A
  // pause does not cancel a turn either, so a read event without new bytes can still arrive.
  if (FReadNotifier) FReadNotifier->setEnabled(WantsReadable());
}

void TSimpleTCPClient::HoldInput() {
  ++FInputHolds;
  if (FReadNotifier) FReadNotifier->setEnabled(false);
}

void TSimpleTCPClient::ReleaseInput() {
  // A release without a matching hold is ignored. With two holds, the first release goes from 2 to
  // 1 and returns; the second reaches 0 and resumes reading.
  if (FInputHolds == 0 || --FInputHolds > 0) return;
  if (FReadNotifier) FReadNotifier->setEnabled(WantsReadable());
  // What the reads left waits for a turn (and what the peer sent since is read).
  if (FTurnWanted || FCloseAfterTurn || !InputBuffer.empty()) {
    FTurnWanted = false;
    ContinueLater();
  }
}

void TSimpleTCPClient::ContinueLater() {
  if (FInputHolds > 0) {
    FTurnWanted = true;
    return;
  }
  // Repeated requests before the turn runs collapse into one.
  if (FTurnPending) return;
  FTurnPending = true;
  if (FReadNotifier) FReadNotifier->setEnabled(false);
  // Handed to the event loop: the turn comes after what is already waiting there, the
  // other connections' reads among it.
  Later(this, [this] { TakeTurn(); });
}

void TSimpleTCPClient::TakeTurn() {
  if (!FTurnPending) return;
  // Cleared before the read event is raised, so that its handler can ask for yet another turn.
  FTurnPending = false;
  if (FInputHolds > 0) {
    // Taken once the input is let go.
    FTurnWanted = true;
    return;
  }
  const int sock = FSocket;
  if (sock == -1) return;  // closed meanwhile
  if (FReadNotifier) FReadNotifier->setEnabled(WantsReadable());
  // The handler may free this object or close the connection: the pointer detects the first, the
  // socket comparison the second.
  QPointer<TSimpleTCPClient> self(this);
  TSimpleCustomSocket* owner = FServer ? static_cast<TSimpleCustomSocket*>(FServer) : this;
  owner->HandleRead(this, TStream());
  if (!self || FSocket != sock) return;
  AccountHeld(true);
  if (!self || FSocket != sock) return;  // the budget closed it
  // The peer's close is handled only when the handler has asked for no further turn and holds no
  // input, so frames received before the close are served first. If a hold is in the way,
  // ReleaseInput sees the flag and schedules another turn.
  if (FCloseAfterTurn && !FTurnPending && FInputHolds == 0) {
    FCloseAfterTurn = false;
    owner->HandleClose(sock);
  }
}

void TSimpleTCPClient::AccountHeld(bool turnOver) {
  // Capacity is counted, not size, because a vector keeps its allocation when emptied. Growth from
  // 4096 to 16384 bytes reports a change of +12288; a shrink reports a negative one.
  const std::size_t now = InputBuffer.capacity() + FOutQueue.capacity();
  if (now == FHeld) return;
  BufferBudget* budget = FServer ? FServer->FBudget : nullptr;
  const auto delta = static_cast<std::ptrdiff_t>(now) - static_cast<std::ptrdiff_t>(FHeld);
  // Stored before the budget is told, so a nested call would find nothing left to report.
  FHeld = now;
  if (budget) budget->Change(delta, turnOver);
}

void TSimpleTCPClient::ForgetHeld() {
  BufferBudget* budget = FServer ? FServer->FBudget : nullptr;
  // The buffers may have grown since the last count. With 4096 counted and 16384 allocated, the
  // budget's total goes down by the 4096 it knew of, while Freed is told 16384. FServer must still
  // be set here.
  const std::size_t held = std::max(FHeld, InputBuffer.capacity() + FOutQueue.capacity());
  if (budget) {
    budget->Change(-static_cast<std::ptrdiff_t>(FHeld), false);
    budget->Freed(held);
  }
  FHeld = 0;
}

void TSimpleTCPClient::Attach(int socket) {
  FSocket = socket;
  FReadNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
  QObject::connect(FReadNotifier.get(), &QSocketNotifier::activated, this,
                   [this] { GuardEvent([this] { OnReadable(); }); });
  FReadNotifier->setEnabled(WantsReadable());
  FWriteNotifier = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
  // An idle socket is nearly always writable, so this notifier would fire continuously if left on
  // with nothing to send.
  FWriteNotifier->setEnabled(false);
  QObject::connect(FWriteNotifier.get(), &QSocketNotifier::activated, this,
                   [this] { GuardEvent([this] { OnWritable(); }); });
}

void TSimpleTCPClient::ReleaseSocket() {
  // The notifiers are disabled before the descriptor is closed, since its number can be reused at
  // once.
  DisposeNotifier(FReadNotifier);
  DisposeNotifier(FWriteNotifier);
  FOutQueue.clear();
  FOutQueue.shrink_to_fit();
  FOutHead = 0;
  FConnecting = false;
  if (FSocket != -1) {
    // A requested reset takes precedence over a plain close when both flags are set.
    if (FResetOnClose) {
      // An abortive close alone: no FIN first, the peer sees a reset.
      linger lg{1, 0};
      ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      ::close(FSocket);
    } else if (FFinOnClose) {
      ::close(FSocket);
    } else {
      HardClose(FSocket);
    }
    FSocket = -1;
  }
}

void TSimpleTCPClient::OnReadable() {
  if (FServer)
    FServer->ReadHandling(*this);
  else
    ReadHandling(*this);
}

void TSimpleTCPClient::OnWritable() {
  const int sock = FSocket;
  if (sock == -1) return;
  if (FConnecting) {
    FConnecting = false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    // Bytes queued during the connect keep the notifier on, so the next writable event flushes
    // them.
    if (PendingOutput() == 0 && FWriteNotifier) FWriteNotifier->setEnabled(false);
    if (err != 0) {
      SocketError(sock, WinSockErrorFromErrno(err));
      return;
    }
    HandleAcceptConnect();
    return;
  }
  FlushQueue();
}

bool TSimpleTCPClient::Enqueue(const std::uint8_t* data, std::size_t size) {
  if (PendingOutput() + size > kMaxOutputQueue) return false;
  // Sent bytes are cut off only once they make up at least half the queue: with 600 of 1000 sent,
  // 400 are moved. This keeps the copying small compared with what was sent.
  if (FOutHead > 0 && FOutHead * 2 >= FOutQueue.size()) {
    FOutQueue.erase(FOutQueue.begin(), FOutQueue.begin() + static_cast<std::ptrdiff_t>(FOutHead));
    FOutHead = 0;
  }
  FOutQueue.insert(FOutQueue.end(), data, data + size);
  if (FWriteNotifier && !OutputHeld()) FWriteNotifier->setEnabled(true);
  AccountHeld();
  return true;
}

void TSimpleTCPClient::ShutdownOutput() {
  FShutdownOutput = true;
  // With bytes still queued, FlushQueue does the shutdown after the last one.
  if (FSocket != -1 && PendingOutput() == 0) ::shutdown(FSocket, SHUT_WR);
}

void TSimpleTCPClient::ReleaseOutput() {
  if (FOutputHolds == 0 || --FOutputHolds > 0) return;
  // During a connect nothing is sent here; OnWritable has to settle the connect first.
  if (FSocket != -1 && !FConnecting && PendingOutput() > 0) FlushQueue();
}

void TSimpleTCPClient::FlushQueue() {
  const int sock = FSocket;
  if (OutputHeld()) {
    // Sent when the last hold is given back.
    if (FWriteNotifier) FWriteNotifier->setEnabled(false);
    return;
  }
  const bool queued = PendingOutput() > 0;
  while (PendingOutput() > 0) {
    const ssize_t n = ::send(sock, FOutQueue.data() + FOutHead, PendingOutput(), MSG_NOSIGNAL);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) return;
      // Errors found while the event loop flushes are reported by whoever handles this
      // connection's notifications.
      if (FServer)
        FServer->SocketError(sock, WinSockErrorFromErrno(err));
      else
        SocketError(sock, WinSockErrorFromErrno(err));
      return;
    }
    FOutHead += static_cast<std::size_t>(n);
  }
  // An emptied queue gives its memory back: most connections never queue at all, and one
  // that did should not go on holding what a burst needed.
  std::vector<std::uint8_t>().swap(FOutQueue);
  FOutHead = 0;
  if (FWriteNotifier) FWriteNotifier->setEnabled(false);
  AccountHeld();
  if (!queued) return;
  if (FShutdownOutput) ::shutdown(sock, SHUT_WR);
  if (OnOutputSent) OnOutputSent(this);
}

void TSimpleTCPClient::MonitorTick() { SetActive(true); }

void TSimpleTCPClient::SocketError(int socket, int errorCode) {
  if (FServer) {
    // A connection of a server: it leaves the server's list, and the error goes to
    // whoever was using it (for a failed send, the caller of Send).
    FServer->DropConnection(this);
    ReportError(socket, errorCode);
    return;
  }
  // Read beforehand because deactivation clears FConnected. Reporting comes last, as ReportError
  // may throw and would skip the retry setup.
  const bool wasConnected = FConnected;
  SetActive(false);
  if (wasConnected)
    HandleConnectionLost();
  else
    SetMonitorActive(true);  // a failed connect: try again after the interval
  ReportError(socket, errorCode);
}

void TSimpleTCPClient::DoSetActive(bool value) {
  if (value == FActive) return;
  // Activation merely starts a connect; HandleAcceptConnect sets the flag once it succeeds.
  FConnected = false;
  TSimpleCustomSocket::DoSetActive(value);
}

void TSimpleTCPClient::OpenSocket() {
  std::uint32_t address = StrToIP(FHost);
  if (address == kInaddrNone) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(FHost.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      SocketError(-1, kWsaEFault);
      return;
    }
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
  }
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    SocketError(-1, WinSockErrorFromErrno(errno));
    return;
  }
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Attach(sock);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(FPort);
  sa.sin_addr.s_addr = address;
  FConnecting = true;
  // A non-blocking connect normally returns EINPROGRESS. Immediate success takes the same path
  // through OnWritable.
  if (::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno != EINPROGRESS) {
    FConnecting = false;
    SocketError(sock, WinSockErrorFromErrno(errno));
    return;
  }
  // Completion (or failure) of the connect shows as the socket becoming writable.
  FWriteNotifier->setEnabled(true);
}

void TSimpleTCPClient::CloseSocket() {
  FMonitorTimer.stop();
  ReleaseSocket();
  if (!FDestroying && OnDisconnected) OnDisconnected(this);
}

void TSimpleTCPClient::HandleAcceptConnect() {
  FMonitorActive = false;
  FMonitorTimer.stop();
  FConnected = true;
  if (OnConnected) OnConnected(this);
}

void TSimpleTCPClient::HandleClose(int socket) {
  // Deactivation comes first: DoSetActive ignores an unchanged value, so a reconnect from a still
  // active state would do nothing.
  SetActive(false);
  HandleConnectionLost();
}

void TSimpleTCPClient::HandleConnectionLost() {
  if (OnConnectionLost) OnConnectionLost(this);
  // Checked after the handler, which can therefore still switch the reconnect off.
  if (AutoReconnect && !FDestroying) SetActive(true);
}

void TSimpleTCPClient::HandleDataAvailable(TSimpleTCPClient* client, int dataSize, bool& handled) {
  if (OnDataAvailable) {
    OnDataAvailable(this, dataSize);
    handled = true;
  }
}

void TSimpleTCPClient::HandleRead(TSimpleTCPClient* client, TStream stream) {
  if (OnRead) OnRead(this, stream);
}

}  // namespace vantor::net
