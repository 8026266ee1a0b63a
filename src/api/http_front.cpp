#include "api/http_front.h"

#include <QTimer>
#include <algorithm>

#include "api/api_connection.h"
#include "net/simple_tcp.h"
#include "net/socket_errors.h"

namespace vantor::api {
namespace {

// How long a full front leaves new connections waiting before it takes and refuses them.
constexpr int kFullPauseMs = 50;

}  // namespace

int ConnectionsForFileLimit(long openFileLimit) {
  return static_cast<int>(std::clamp<long>(openFileLimit / 4, 4, 256));
}

HttpFront::HttpFront(Handlers handlers, FrontLimits limits, QObject* parent)
    : QObject(parent),
      handlers_(std::move(handlers)),
      limits_(limits),
      server_(std::make_unique<net::TSimpleTCPServer>()) {
  net::TSimpleTCPServer& s = *server_;
  s.Name = "API";
  s.OnAccept = [this](QObject*, net::TSimpleTCPClient* link, bool& accept) { OnAccept(*link, accept); };
  // Each connection reads only what its request needs: it is told bytes have arrived and
  // takes them itself, as far as its buffer has room.
  s.OnClientConnected = [this](QObject*, net::TSimpleTCPClient* link) { new ApiConnection(*link, *this); };
  s.OnClientDataAvailable = [](QObject*, net::TSimpleTCPClient* link, int size) {
    if (ApiConnection* c = Of(link)) c->OnDataAvailable(static_cast<std::size_t>(size));
  };
  s.OnClientRead = [](QObject*, net::TSimpleTCPClient* link, net::TStream stream) {
    if (ApiConnection* c = Of(link))
      c->OnBytes(std::string_view(reinterpret_cast<const char*>(stream.data()), stream.size()));
  };
  s.OnConnectionRemoved = [](QObject*, net::TSimpleTCPClient* link) {
    if (ApiConnection* c = Of(link)) c->OnGone();
  };
  // A connection that fails (reset by its client, a send that cannot be made) simply
  // ends, as OnConnectionRemoved tells; a failing accept is tried again by the server.
  s.OnError = [this](QObject*, int, int code, const std::string&) {
    if (opening_) error_ = QString::fromStdString(net::SocketErrorText(code));
  };
}

HttpFront::~HttpFront() {
  destroying_ = true;
  server_.reset();
}

ApiConnection* HttpFront::Of(net::TSimpleTCPClient* link) {
  return link ? link->findChild<ApiConnection*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool HttpFront::Listen(const std::string& address, std::uint16_t port) {
  error_.clear();
  server_->SetListenAddress(address);
  server_->SetPort(port);
  opening_ = true;
  server_->SetActive(true);
  opening_ = false;
  if (server_->GetActive()) return true;
  if (error_.isEmpty()) error_ = QStringLiteral("cannot listen");
  return false;
}

std::uint16_t HttpFront::port() const { return server_->BoundPort(); }

void HttpFront::Closed() {
  --connections_;
  if (!destroying_) Resume();  // a place is free
}

void HttpFront::Resume() {
  if (!paused_) return;
  paused_ = false;
  server_->PauseAccepting(false);
}

bool HttpFront::TakeBodyBytes(qint64 bytes) {
  if (bodiesInFlight_ + bytes > limits_.maxBodiesInFlight) return false;
  bodiesInFlight_ += bytes;
  return true;
}

void HttpFront::OnAccept(net::TSimpleTCPClient& link, bool& accept) {
  // Every connection of the API ends with a plain close, so that its last answer is not
  // lost to a reset.
  link.FinOnClose();
  // A send that fails ends the connection (OnConnectionRemoved tells); nothing more.
  link.OnError = [](QObject*, int, int, const std::string&) {};
  if (connections_ < limits_.maxConnections) return;
  // Refused at once, without an object or a timer: a line, and the descriptor is free.
  static const QByteArray answer = FormatAnswer(
      JsonAnswer(503, R"({"error":"the API has as many connections as it serves; try again"})"), true, true);
  link.Send(answer.constData(), static_cast<int>(answer.size()));
  accept = false;
  // While full, the next connections wait in the system's queue a moment before they
  // are taken and refused: a flood of them costs a few refusals per pause instead of
  // one per attempt, and the POS channels keep the event loop.
  if (!paused_) {
    paused_ = true;
    server_->PauseAccepting(true);
    QTimer::singleShot(kFullPauseMs, this, [this] { Resume(); });
  }
}

}  // namespace vantor::api
