#pragma once
// The listening socket of the control API. It looks at the head of the first request of
// every connection before anyone reads it: a WebSocket upgrade goes to `onUpgrade` (which
// checks it and answers or takes the socket over), anything else is handed, unread, to
// the HTTP server bound to this one.
//
// Qt HttpServer 6.4 upgrades every WebSocket request by itself, before a handler could
// refuse a foreign origin or a missing token with an HTTP status, so the upgrade is
// decided here.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

namespace vantor::api {

// The head of an HTTP request: request line and headers (names in lower case).
struct HttpHead {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QList<QPair<QByteArray, QByteArray>> headers;

  QByteArray Header(const QByteArray& lowerName) const;  // null when missing
  bool IsWebSocketUpgrade() const;
};

// Parses the bytes up to the blank line that ends a head; nullopt when they are not one.
std::optional<HttpHead> ParseHttpHead(const QByteArray& bytes);

// Writes a whole HTTP answer with a JSON body and closes the connection after it.
void WriteJsonAnswer(QTcpSocket* socket, int status, const QByteArray& json);

inline constexpr qsizetype kMaxHeadBytes = 16 * 1024;
inline constexpr qint64 kMaxBodyBytes = 1 << 20;
inline constexpr int kHeadTimeoutMs = 10000;

class HttpFront final : public QTcpServer {
 public:
  explicit HttpFront(QObject* parent = nullptr) : QTcpServer(parent) {}
  std::function<void(QTcpSocket*, const HttpHead&)> onUpgrade;

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  void Inspect(QTcpSocket* socket);
};

}  // namespace vantor::api
