#include "api/http_front.h"

#include <QTcpSocket>
#include <QTimer>

namespace vantor::api {

QByteArray HttpHead::Header(const QByteArray& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

bool HttpHead::IsWebSocketUpgrade() const {
  return Header("upgrade").trimmed().toLower() == "websocket";
}

std::optional<HttpHead> ParseHttpHead(const QByteArray& bytes) {
  const QList<QByteArray> lines = bytes.split('\n');
  if (lines.isEmpty()) return std::nullopt;
  const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
  if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) return std::nullopt;
  HttpHead head{requestLine[0], requestLine[1], {}};
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    if (line.isEmpty()) break;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return std::nullopt;
    head.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  return head;
}

void WriteJsonAnswer(QTcpSocket* socket, int status, const QByteArray& json) {
  static const QHash<int, QByteArray> kReasons{{400, "Bad Request"},   {401, "Unauthorized"},
                                               {403, "Forbidden"},     {404, "Not Found"},
                                               {413, "Content Too Large"}, {415, "Unsupported Media Type"},
                                               {431, "Request Header Fields Too Large"}};
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + kReasons.value(status, "Error") + "\r\n";
  out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
         "\r\nConnection: close\r\n\r\n" + json;
  socket->write(out);
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  socket->disconnectFromHost();
}

void HttpFront::incomingConnection(qintptr descriptor) {
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Inspect(socket); });
  connect(socket, &QTcpSocket::disconnected, this, [socket] { socket->deleteLater(); });
  // A client that never finishes its head is let go.
  QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] {
    if (socket->parent() == this && socket->property("vantorInspected").isNull()) socket->abort();
  });
}

void HttpFront::Inspect(QTcpSocket* socket) {
  const QByteArray bytes = socket->peek(kMaxHeadBytes);
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  if (end < 0) {
    if (bytes.size() >= kMaxHeadBytes) {
      socket->setProperty("vantorInspected", true);
      socket->disconnect(this);
      WriteJsonAnswer(socket, 431, R"({"error":"the request head is too long"})");
    }
    return;
  }
  socket->setProperty("vantorInspected", true);
  socket->disconnect(this);
  const std::optional<HttpHead> head = ParseHttpHead(bytes.left(end + 2));
  if (!head) {
    WriteJsonAnswer(socket, 400, R"({"error":"not an HTTP/1.1 request"})");
    return;
  }
  if (head->Header("content-length").toLongLong() > kMaxBodyBytes) {
    WriteJsonAnswer(socket, 413, R"({"error":"a request body has at most 1 MiB"})");
    return;
  }
  if (head->IsWebSocketUpgrade()) {
    if (onUpgrade) onUpgrade(socket, *head);
    return;
  }
  // The HTTP server takes the socket over and reads the request it has not seen yet.
  addPendingConnection(socket);
  Q_EMIT newConnection();
  Q_EMIT socket->readyRead();
}

}  // namespace vantor::api
