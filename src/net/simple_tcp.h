#pragma once
// TCP over IPv4 on non-blocking sockets, driven by readiness notifications on the GUI
// thread (QSocketNotifier) and timers (QTimer).
//
// TSimpleTCPServer listens on a port and keeps a list of its connections; each accepted
// connection is a TSimpleTCPClient owned by the server. TSimpleTCPClient also connects
// out on its own, with an optional automatic reconnect driven by its monitor timer.
//
// Unlike a plain one-shot send, every connection keeps an output queue: bytes that the
// socket does not take at once are sent when it becomes writable, so a reply is never
// cut short. A connection whose queue passes kMaxOutputQueue is closed and reported
// with 10055 "No buffer space available".
//
// Output holds: a server's output gate (OutputGate) looks at every send on its
// connections first and may hold a connection's output until something else has
// happened (the traffic log's entry of a reply written, a sale on disk); held bytes wait
// in the output queue, in order, and leave when the last hold is given back.
//
// Fair turns: one readable notification reads at most kMaxReadPerTurn bytes from a
// connection, so the event loop goes round every connection with bytes waiting; a user
// that cannot handle all of a read in one turn asks for another (ContinueLater), and the
// connection is served again after the others had theirs. Servers that share a
// BufferBudget bound what all their connections hold together (see buffer_budget.h).
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/socket_errors.h"

namespace vantor::net {

class TSimpleTCPClient;
class TSimpleTCPServer;

using TStream = std::span<const std::uint8_t>;

using TSimpleTCPAcceptEvent = std::function<void(QObject* Sender, TSimpleTCPClient* Client, bool& Accept)>;
using TSimpleTCPServerEvent = std::function<void(QObject* Sender, TSimpleTCPClient* Client)>;
using TSimpleTCPServerDataAvailEvent = std::function<void(QObject* Sender, TSimpleTCPClient* Client, int DataSize)>;
using TSimpleTCPClientDataAvailEvent = std::function<void(QObject* Sender, int DataSize)>;
using TSimpleTCPServerIOEvent = std::function<void(QObject* Sender, TSimpleTCPClient* Client, TStream Stream)>;
using TSimpleTCPClientIOEvent = std::function<void(QObject* Sender, TStream Stream)>;
using TSimpleTCPErrorEvent =
    std::function<void(QObject* Sender, int Socket, int ErrorCode, const std::string& ErrorMsg)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;

// Stops a notifier and frees it once the current event is handled: the notifier may be
// the one whose event is running.
inline void DisposeNotifier(std::unique_ptr<QSocketNotifier>& notifier) {
  if (!notifier) return;
  notifier->setEnabled(false);
  notifier.release()->deleteLater();
}

inline constexpr std::size_t kMaxOutputQueue = 4u << 20;  // 4 MiB per connection
inline constexpr int kListenBacklog = 1024;
// What one readable notification reads from a connection at most.
inline constexpr std::size_t kMaxReadPerTurn = 64u << 10;

class BufferBudget;

// Asked by a server before bytes are sent on one of its connections: it may take a hold
// on the connection's output (TSimpleTCPClient::HoldOutput), which it gives back later;
// the bytes wait meanwhile.
class OutputGate {
 public:
  virtual ~OutputGate() = default;
  virtual void BeforeSend(TSimpleTCPClient& connection) = 0;
};

// A connection accepted and closed at once without being served: the server, the peer's
// address and port, and why ("no descriptor left").
using TSimpleTCPRefusedEvent =
    std::function<void(QObject* Sender, const std::string& host, std::uint16_t port, const char* why)>;

// A list that owns its items; Clear frees them from the last to the first.
template <class T>
class TProofList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  T* operator[](int i) const { return items_[static_cast<std::size_t>(i)].get(); }
  void Add(std::unique_ptr<T> item) { items_.push_back(std::move(item)); }
  // Takes an item out of the list without freeing it.
  std::unique_ptr<T> Extract(T* item) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->get() == item) {
        std::unique_ptr<T> out = std::move(*it);
        items_.erase(it);
        return out;
      }
    return nullptr;
  }
  int IndexOf(const T* item) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
  }
  void Clear() {
    while (!items_.empty()) items_.pop_back();
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

// A component with a monitor timer (the tick calls MonitorTick).
class TTimerComponent : public QObject {
  Q_OBJECT

 public:
  explicit TTimerComponent(QObject* owner = nullptr);
  ~TTimerComponent() override;

  void SetMonitorActive(bool value);

 protected:
  virtual void UpdateTimer();
  virtual bool CanMonitor() { return true; }
  virtual void MonitorTick() {}

  bool FMonitorActive = false;
  int FMonitorInterval = 0;
  bool FDestroying = false;
  QTimer FMonitorTimer;
};

// Common base: activation, host and port, error reporting, the send primitive and the
// read handling.
class TSimpleCustomSocket : public TTimerComponent {
  Q_OBJECT

 public:
  explicit TSimpleCustomSocket(QObject* owner = nullptr);
  ~TSimpleCustomSocket() override;

  bool GetActive() const { return FActive; }
  void SetActive(bool value) { DoSetActive(value); }
  const std::string& GetHost() const { return FHost; }
  void SetHost(const std::string& value) { DoSetHost(value); }
  std::uint16_t GetPort() const { return FPort; }
  void SetPort(std::uint16_t value) { DoSetPort(value); }
  int Socket() const { return FSocket; }

  bool AllowChangeHostAndPortOnConnection = false;
  TSimpleTCPErrorEvent OnError;
  std::string Name;

 protected:
  friend class TSimpleTCPClient;
  friend class TSimpleTCPServer;

  virtual void SocketError(int socket, int errorCode);
  virtual void DoSetActive(bool value);
  virtual void DoSetHost(const std::string& value);
  virtual void DoSetPort(std::uint16_t value);
  virtual void OpenSocket() = 0;
  virtual void CloseSocket();
  virtual void HandleAcceptConnect() = 0;
  virtual void HandleClose(int socket) = 0;
  virtual void HandleDataAvailable(TSimpleTCPClient* client, int dataSize, bool& handled) = 0;
  // Whether a data-available handler is assigned (HandleDataAvailable would handle).
  virtual bool HasDataAvailableHandler() const = 0;
  virtual void HandleRead(TSimpleTCPClient* client, TStream stream) = 0;

  // Reports an error: to OnError when assigned, otherwise as an ESocketError.
  void ReportError(int socket, int errorCode);

  // Sends on a connection (the component itself for a client). Returns the number of
  // bytes taken (sent or queued), 0 when there is no socket or nothing to send, -1
  // after a failure (which is reported by the connection object).
  int SendBuf(TSimpleTCPClient& connection, const void* buffer, int length);
  // Receives what has arrived, at most size bytes, without waiting (for a data-available
  // handler). Returns the number of bytes received, 0 when none are waiting or the peer
  // has closed (which is then handled as a close), -1 after a failure (reported).
  int ReceiveBuf(TSimpleTCPClient& connection, void* buffer, int size);

  // Handles a readable notification for a connection (the component for a client).
  void ReadHandling(TSimpleTCPClient& connection);
  // Closes a socket hard: notifications cancelled, shut down, linger 0, closed.
  static void HardClose(int socket);

  bool FActive = false;
  std::string FHost;
  std::uint16_t FPort = 0;
  int FSocket = -1;
  std::vector<std::uint8_t> FReadBuffer;  // reused by ReadHandling
};

// An outgoing client, or a connection accepted by a TSimpleTCPServer.
class TSimpleTCPClient : public TSimpleCustomSocket {
  Q_OBJECT

 public:
  explicit TSimpleTCPClient(QObject* owner = nullptr);
  ~TSimpleTCPClient() override;

  void Connect() { SetActive(true); }
  void Disconnect() { SetActive(false); }
  // At run time, whether the connection is established.
  bool IsConnected() const { return FConnected; }

  int Send(const void* buffer, int bufSize);

  void SetAutoReconnectInterval(int ms);

  // Stops reading from the connection, or reads again: while paused, what the peer sends
  // waits in the kernel (and, once its buffers are full, in the peer's). May be called
  // before the connection is attached.
  void PauseReading(bool paused);
  bool ReadingPaused() const { return FReadPaused; }
  // For the user of a read that has more to do with what it received than one turn
  // allows (whole frames are left in InputBuffer): the read event is raised again, with
  // no new bytes, once the other connections have had their turn. Nothing more is read
  // from the socket until then, and a close by the peer waits for that turn.
  void ContinueLater();
  // Holds the input: until every hold taken is given back, nothing more is read from the
  // socket (what the peer sends waits in the kernel) and no turn is taken; the user of
  // the reads keeps what it has not handled in InputBuffer (a frame reader stops at the
  // first frame of a held connection). Giving back the last hold reads on, with a turn
  // for what waits. For a request that must be answered before the next one of its
  // connection is handled, while the others are served.
  void HoldInput();
  void ReleaseInput();
  bool InputHeld() const { return FInputHolds > 0; }
  // The bytes this connection holds for its peer (the input buffer and the output
  // queue, as allocated), as its server's budget last counted them.
  std::size_t HeldBytes() const { return FHeld; }
  // When the connection is closed, it is reset (linger 0, no shutdown before): the peer
  // gets an RST and no FIN.
  void ResetOnClose() { FResetOnClose = true; }
  // When the connection is closed, it is closed plainly: what the system still holds for
  // the peer is sent, then the end of the stream (a reset only when input was left
  // unread). For a protocol whose last answer must reach the peer (HTTP).
  void FinOnClose() { FFinOnClose = true; }
  // Ends the sending side once the output queue has left: the peer reads the end of the
  // stream, and the connection still reads what the peer sends until it closes.
  void ShutdownOutput();
  // Bytes waiting in the output queue.
  std::size_t PendingOutput() const { return FOutQueue.size() - FOutHead; }
  // Holds the output: until every hold taken is given back, what is sent waits in the
  // output queue, in order (it counts against the queue's bound and the budget as any
  // queued bytes do). Giving back the last hold sends what waits; a failure to send it is
  // handled as that of any send (the connection is dropped and the error reported:
  // thrown as ESocketError when its server has no OnError handler).
  void HoldOutput() { ++FOutputHolds; }
  void ReleaseOutput();
  bool OutputHeld() const { return FOutputHolds > 0; }
  // Numbers its server's output gate keeps on the connection, for the gate's own use
  // (which of its holds the connection has taken).
  std::array<std::uint64_t, 3> GateMarks{};
  // The server that accepted this connection, or null for an outgoing client.
  TSimpleTCPServer* Server() const { return FServer; }
  // Whether the connection its server accepted has been closed since (by the server, after
  // an error, or by the peer); the object may still live until the current event is over.
  bool Gone() const { return FGone; }
  // For an accepted connection: the peer's port (its address is GetHost()) and when the
  // connection was accepted (seconds since the epoch).
  std::uint16_t PeerPort() const { return FPeerPort; }
  std::int64_t AcceptedAt() const { return FAcceptedAt; }
  // Bytes received that the user of the connection has not consumed yet (for example
  // the beginning of a frame whose end has not arrived). The transport never touches it.
  std::vector<std::uint8_t> InputBuffer;
  // An object the user of the connection keeps with it (the protocol server keeps its
  // peer of the connection here): owned by the connection and freed first when it is.
  void SetUser(std::unique_ptr<QObject> user) { FUser = std::move(user); }
  QObject* User() const { return FUser.get(); }

  bool AutoReconnect = false;
  TNotifyEvent OnConnected;
  TNotifyEvent OnDisconnected;
  TNotifyEvent OnConnectionLost;
  TSimpleTCPClientDataAvailEvent OnDataAvailable;
  TSimpleTCPClientIOEvent OnRead;
  // Raised when the event loop has sent the last byte that waited in the output queue (a
  // send the socket took at once raises nothing): for a user that sends its next bytes
  // only once the last ones have left.
  TNotifyEvent OnOutputSent;

 protected:
  friend class TSimpleCustomSocket;
  friend class TSimpleTCPServer;

  void MonitorTick() override;
  void SocketError(int socket, int errorCode) override;
  void DoSetActive(bool value) override;
  void OpenSocket() override;
  void CloseSocket() override;
  void HandleAcceptConnect() override;
  void HandleClose(int socket) override;
  void HandleDataAvailable(TSimpleTCPClient* client, int dataSize, bool& handled) override;
  bool HasDataAvailableHandler() const override { return static_cast<bool>(OnDataAvailable); }
  void HandleRead(TSimpleTCPClient* client, TStream stream) override;
  virtual void HandleConnectionLost();

 private:
  // Sets up the notifiers of an open socket; `server` routes them to the server.
  void Attach(int socket);
  // Whether the read notifier should be on now.
  bool WantsReadable() const { return !FReadPaused && !FReadSuspended && !FTurnPending && FInputHolds == 0; }
  // The turn asked for by ContinueLater.
  void TakeTurn();
  // Tells the server's budget what the connection holds now; `turnOver`: a read's turn
  // has ended, so a shed may be done at once.
  void AccountHeld(bool turnOver = false);
  // The connection leaves its server: what it held is no longer counted.
  void ForgetHeld();
  void OnReadable();
  void OnWritable();
  // Queues bytes; returns false when the queue passes its bound.
  bool Enqueue(const std::uint8_t* data, std::size_t size);
  void FlushQueue();
  void ReleaseSocket();

  bool FConnected = false;
  bool FConnecting = false;
  TSimpleTCPServer* FServer = nullptr;
  std::uint16_t FPeerPort = 0;
  std::int64_t FAcceptedAt = 0;
  std::unique_ptr<QSocketNotifier> FReadNotifier;
  std::unique_ptr<QSocketNotifier> FWriteNotifier;
  std::vector<std::uint8_t> FOutQueue;
  std::size_t FOutHead = 0;
  bool FReadSuspended = false;
  bool FReadPaused = false;
  bool FTurnPending = false;
  bool FCloseAfterTurn = false;  // the peer closed while a turn was pending
  int FInputHolds = 0;
  bool FTurnWanted = false;  // a turn asked for while the input was held
  bool FResetOnClose = false;
  bool FFinOnClose = false;
  bool FShutdownOutput = false;  // shut the sending side once the queue has left
  bool FGone = false;
  int FOutputHolds = 0;
  std::size_t FHeld = 0;  // as last told to the budget
  std::unique_ptr<QObject> FUser;
};

// A listening server with its list of connections.
class TSimpleTCPServer : public TSimpleCustomSocket {
  Q_OBJECT

 public:
  explicit TSimpleTCPServer(QObject* owner = nullptr);
  ~TSimpleTCPServer() override;

  int Send(TSimpleTCPClient* client, const void* buffer, int bufSize);
  // Sends the same bytes to every connection in list order. A connection that fails is
  // dropped and reported after the loop; the others still get the bytes.
  void Broadcast(const void* buffer, int bufSize);
  // Receives on a connection what has arrived (ReceiveBuf), for a data-available handler.
  int Receive(TSimpleTCPClient* client, void* buffer, int bufSize);

  const TProofList<TSimpleTCPClient>& Connections() const { return FConnections; }
  // Closes one connection at once (hard: what is still queued for it is lost) and takes
  // it out of the list; the object is freed once the current event has been handled.
  void CloseConnection(TSimpleTCPClient* client) {
    if (client && client->FServer == this) DropConnection(client);
  }
  // The port actually listened on (differs from GetPort() when that is 0).
  std::uint16_t BoundPort() const { return FBoundPort; }
  // The local IPv4 address to listen on, as dotted digits; empty (the default) listens
  // on every local address. An IPv6 address ("::1", "::" for every one) listens on IPv6
  // only; its connections' hosts are IPv6 addresses. Takes effect at the next activation.
  void SetListenAddress(const std::string& address) { FListenAddress = address; }
  // Stops taking new connections (they wait in the system's queue), or takes them again.
  void PauseAccepting(bool paused);
  // The gate every send on this server's connections passes first (null: none, the
  // default). It must outlive the server's connections or be reset before it goes.
  void SetOutputGate(OutputGate* gate) { FGate = gate; }
  OutputGate* GetOutputGate() const { return FGate; }
  // Counts what this server's connections hold in a budget shared with other servers
  // (null: none, the default). Set it before the server is activated; it must outlive
  // the server's connections.
  void SetBufferBudget(BufferBudget* budget);

  TSimpleTCPAcceptEvent OnAccept;
  TSimpleTCPServerEvent OnClientConnected;
  TSimpleTCPServerEvent OnClientDisconnected;
  // Raised whenever a connection leaves the list while the server lives: after
  // OnClientDisconnected for a normal close, and alone for a connection dropped after an
  // error (which raises no OnClientDisconnected). For watchers that need every departure.
  TSimpleTCPServerEvent OnConnectionRemoved;
  TSimpleTCPServerDataAvailEvent OnClientDataAvailable;
  TSimpleTCPServerIOEvent OnClientRead;
  // A waiting connection was taken and closed at once because the process had no
  // descriptor left for it (one of the reserve's was lent for the moment).
  TSimpleTCPRefusedEvent OnRefused;

 protected:
  friend class TSimpleTCPClient;
  friend class BufferBudget;

  void SocketError(int socket, int errorCode) override;
  void OpenSocket() override;
  void CloseSocket() override;
  void HandleAcceptConnect() override;
  void HandleClose(int socket) override;
  void HandleDataAvailable(TSimpleTCPClient* client, int dataSize, bool& handled) override;
  bool HasDataAvailableHandler() const override { return static_cast<bool>(OnClientDataAvailable); }
  void HandleRead(TSimpleTCPClient* client, TStream stream) override;

 private:
  TSimpleTCPClient* FindConnection(int socket, bool fromEnd) const;
  // Takes a connection out of the list, closes its socket and frees it once the
  // current event has been handled.
  void DropConnection(TSimpleTCPClient* client);

  // Create, bind and listen on the socket of the listen address's kind; the socket, or -1
  // after an error (reported).
  // A non-blocking listening socket of the family, the server's own (-1: reported).
  int NewListeningSocket(int family);
  int OpenSocket4();
  int OpenSocket6();
  // Takes the connection waiting in the listen queue and closes it at once, with a
  // descriptor lent by the reserve; false when the reserve has none.
  bool ShedWaitingConnection();

  TProofList<TSimpleTCPClient> FConnections;
  BufferBudget* FBudget = nullptr;
  OutputGate* FGate = nullptr;
  std::unique_ptr<QSocketNotifier> FAcceptNotifier;
  bool FAcceptPaused = false;
  std::uint16_t FBoundPort = 0;
  std::string FListenAddress;
};

}  // namespace vantor::net
