#pragma once
// The listening socket of the control API and the reading of every request on it. Each
// connection's requests are read by an HttpRequestReader, one after the other (keep-alive
// included), so that every request is bounded as it arrives and refused from its head
// alone: the head is checked before a byte of the body is read, a WebSocket upgrade goes
// to `upgrade` with its handshake still unread, and only a whole request reaches
// `answer`.
//
// What one client can hold is bounded: at most `maxConnections` connections at once (more
// are refused with a 503, after waiting at most 50 ms while the front is full), a whole request within `requestMs` of
// the end of the previous one (or of the connection's start), and request bodies of all connections together at most
// `maxBodiesInFlight` bytes.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <optional>

#include "api/http_request.h"

class QTcpSocket;

namespace vantor::api {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// A whole HTTP answer but for Content-Length and Connection, which the front adds.
struct HttpAnswer {
  int status = 200;
  HttpHeaders headers;
  QByteArray body;
};

// The headers of every answer of the API that is not one of the web console's files:
// JSON, never sniffed as something else, never stored by a cache.
HttpAnswer JsonAnswer(int status, const QByteArray& json);

// The bytes of an answer. `withBody` false: the answer to a HEAD request (the length
// stays that of the body). `close`: the connection ends after it.
QByteArray FormatAnswer(const HttpAnswer& answer, bool withBody, bool close);

// Writes an answer and closes the connection once it has left; whatever the client
// still sends meanwhile is read and thrown away, so that the answer is not lost to a
// reset.
void WriteFinalAnswer(QTcpSocket* socket, const HttpAnswer& answer);
// The same for bytes already formatted (none: the connection just ends).
void CloseAfter(QTcpSocket* socket, const QByteArray& bytes);
void WriteJsonAnswer(QTcpSocket* socket, int status, const QByteArray& json);

class HttpConnection;

// A request that a route answers later (a wait): the route keeps this and answers through
// it once; meanwhile the connection reads nothing more and its request deadline does not
// run. When the connection closes first, the route's cancel callback runs (the route
// forgets the request) and answering does nothing.
class LaterAnswer {
 public:
  explicit LaterAnswer(HttpConnection* connection) : connection_(connection) {}
  // Sends the answer, once, from the event loop after the handling in progress; the
  // connection then reads its next request.
  void Answer(const HttpAnswer& answer);
  // Whether the connection still waits for the answer.
  bool pending() const { return connection_ != nullptr; }
  // Runs when the connection goes before the answer (set at most once).
  void OnCancel(std::function<void()> cancel) { cancel_ = std::move(cancel); }

 private:
  friend class HttpConnection;
  // The connection is gone (cancelled) or has its answer.
  void Detach(bool cancelled);
  HttpConnection* connection_;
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

class HttpFront final : public QTcpServer {
 public:
  struct Handlers {
    // A refusal decided from the head alone (origin, token, host, media type); nullopt
    // lets the request go on.
    std::function<std::optional<HttpAnswer>(const HttpHead&)> check;
    // A WebSocket upgrade that passed the check; its handshake is still unread.
    std::function<void(QTcpSocket*, const HttpHead&)> upgrade;
    // The answer to a whole request; none when the route answers later through `later`.
    std::function<std::optional<HttpAnswer>(const HttpHead&, const QByteArray& body,
                                            const std::shared_ptr<LaterAnswer>& later)>
        answer;
  };

  HttpFront(Handlers handlers, FrontLimits limits, QObject* parent = nullptr);

  int connectionCount() const { return connections_; }
  const FrontLimits& limits() const { return limits_; }
  const Handlers& handlers() const { return handlers_; }

  // The request bodies being read, all connections together. Take returns false (and
  // takes nothing) when `bytes` more would pass the bound.
  bool TakeBodyBytes(qint64 bytes);
  void GiveBackBodyBytes(qint64 bytes) { bodiesInFlight_ -= bytes; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  void Resume();

  Handlers handlers_;
  FrontLimits limits_;
  int connections_ = 0;
  bool paused_ = false;
  qint64 bodiesInFlight_ = 0;
};

}  // namespace vantor::api
