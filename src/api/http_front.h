#pragma once
// The listening socket of the control API and its connections, on the program's own
// sockets (net::TSimpleTCPServer). Each connection's requests are read by an
// HttpRequestReader, one after the other (keep-alive included), so that every request is
// bounded as it arrives and refused from its head alone: the head is checked before a
// byte of the body is read, a WebSocket upgrade goes to `upgrade` and, once its handshake
// is answered, to `opened`, and only a whole request reaches `answer`.
//
// What one client can hold is bounded: at most `maxConnections` connections at once (more
// are refused with a 503, after waiting at most 50 ms while the front is full), a whole
// request within `requestMs` of the end of the previous one (or of the connection's
// start), and request bodies of all connections together at most `maxBodiesInFlight`
// bytes.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/http_answer.h"
#include "api/http_request.h"

namespace vantor::net {
class TSimpleTCPClient;
class TSimpleTCPServer;
}  // namespace vantor::net

namespace vantor::api {

class ApiConnection;

// A request that a route answers later (a wait): the route keeps this and answers through
// it once; meanwhile the connection reads nothing more and its request deadline does not
// run. When the connection closes first, the route's cancel callback runs (the route
// forgets the request) and answering does nothing.
class LaterAnswer {
 public:
  LaterAnswer(ApiConnection* connection, std::string client) : connection_(connection), client_(std::move(client)) {}
  // Sends the answer, once, from the event loop after the handling in progress; the
  // connection then reads its next request.
  void Answer(const HttpAnswer& answer);
  // Whether the connection still waits for the answer.
  bool pending() const { return connection_ != nullptr; }
  // The address of the client that waits.
  const std::string& client() const { return client_; }
  // Runs when the connection goes before the answer (set at most once).
  void OnCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }

 private:
  friend class ApiConnection;
  // The connection is gone (cancelled) or has its answer.
  void Detach(bool cancelled);
  ApiConnection* connection_;
  std::string client_;
  std::function<void()> cancel_;
};

struct FrontLimits {
  int maxConnections = 256;
  qint64 maxBodyBytes = kMaxBodyBytes;
  qint64 maxBodiesInFlight = 32 << 20;
  int requestMs = 10000;
};

// The number of API connections allowed under an open-file limit: a quarter of it, at
// most 256 (and at least 4), so that the POS channels, the log and the state files keep
// the rest whatever the API is sent.
int ConnectionsForFileLimit(long openFileLimit);

class HttpFront final : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    // A refusal decided from the head alone (origin, token, host, media type); nullopt
    // lets the request go on.
    std::function<std::optional<HttpAnswer>(const HttpHead&)> check;
    // A WebSocket upgrade that passed the check: its refusal (route, parameters, room),
    // or nullopt to answer its handshake.
    std::function<std::optional<HttpAnswer>(const HttpHead&)> upgrade;
    // The handshake has been answered: the connection is a WebSocket from now on.
    std::function<void(ApiConnection&, const HttpHead&)> opened;
    // The answer to a whole request; none when the route answers later through `later`.
    std::function<std::optional<HttpAnswer>(const HttpHead&, const QByteArray& body,
                                            const std::shared_ptr<LaterAnswer>& later)>
        answer;
    // The WebSocket subprotocol selected when a client offers it.
    QByteArray subprotocol;
  };

  HttpFront(Handlers handlers, FrontLimits limits, QObject* parent = nullptr);
  ~HttpFront() override;

  // Listens on an IPv4 or IPv6 address and a port (0: one the system picks); false with
  // the reason in error().
  bool Listen(const std::string& address, std::uint16_t port);
  std::uint16_t port() const;
  const QString& error() const { return error_; }

  int connectionCount() const { return connections_; }
  const FrontLimits& limits() const { return limits_; }
  const Handlers& handlers() const { return handlers_; }
  net::TSimpleTCPServer& server() { return *server_; }

  // The request bodies being read, all connections together. Take returns false (and
  // takes nothing) when `bytes` more would pass the bound.
  bool TakeBodyBytes(qint64 bytes);
  void GiveBackBodyBytes(qint64 bytes) { bodiesInFlight_ -= bytes; }

 private:
  friend class ApiConnection;
  void Opened() { ++connections_; }
  void Closed();
  void OnAccept(net::TSimpleTCPClient& link, bool& accept);
  void Resume();
  static ApiConnection* Of(net::TSimpleTCPClient* link);

  Handlers handlers_;
  FrontLimits limits_;
  QString error_;
  int connections_ = 0;
  bool paused_ = false;
  bool opening_ = false;  // Listen is opening the socket: an error is its reason
  bool destroying_ = false;
  qint64 bodiesInFlight_ = 0;
  // Last, so that it goes first: its connections end while the rest is still here.
  std::unique_ptr<net::TSimpleTCPServer> server_;
};

}  // namespace vantor::api
