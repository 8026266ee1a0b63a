#include "api/http_front.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "api/http_connection.h"

namespace vantor::api {
namespace {

// What Qt buffers of a connection's input: the reader takes it from there as far as the
// current request goes, and the rest waits in the system.
constexpr qint64 kSocketReadBuffer = 64 * 1024;
// How long a connection that is being closed may take to take its last answer, and how
// long what it still sends is read and dropped after that.
constexpr int kCloseMs = 10000;
constexpr int kLingerMs = 2000;
// How long a full front leaves new connections waiting before it takes and refuses them.
constexpr int kFullPauseMs = 50;

const QHash<int, QByteArray>& Reasons() {
  static const QHash<int, QByteArray> reasons{
      {200, "OK"},
      {201, "Created"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
  };
  return reasons;
}

// Ends a connection after its last answer: once the answer has left, the sending side is
// shut and whatever still arrives is dropped unread, for a short while, so that the
// client reads the answer instead of a reset; then the connection is closed.
class Closer final : public QObject {
 public:
  explicit Closer(QTcpSocket* socket) : QObject(socket), socket_(socket) {
    connect(socket_, &QTcpSocket::readyRead, this, [this] { socket_->skip(socket_->bytesAvailable()); });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] { Written(); });
    connect(socket_, &QTcpSocket::disconnected, this, [this] { socket_->deleteLater(); });
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      socket_->abort();
      socket_->deleteLater();
    });
    timer_.start(kCloseMs);
    socket_->skip(socket_->bytesAvailable());
    Written();
  }

 private:
  void Written() {
    if (shut_ || socket_->bytesToWrite() > 0) return;
    shut_ = true;
    ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
    timer_.start(kLingerMs);
  }
  QTcpSocket* socket_;
  QTimer timer_;
  bool shut_ = false;
};

}  // namespace

HttpAnswer JsonAnswer(int status, const QByteArray& json) {
  return HttpAnswer{
      status,
      {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}},
      json};
}

QByteArray FormatAnswer(const HttpAnswer& answer, bool withBody, bool close) {
  QByteArray out =
      "HTTP/1.1 " + QByteArray::number(answer.status) + " " + Reasons().value(answer.status, "Error") + "\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (withBody) out += answer.body;
  return out;
}

void CloseAfter(QTcpSocket* socket, const QByteArray& bytes) {
  if (!bytes.isEmpty()) socket->write(bytes);
  new Closer(socket);
}

void WriteFinalAnswer(QTcpSocket* socket, const HttpAnswer& answer) {
  CloseAfter(socket, FormatAnswer(answer, true, true));
}

void WriteJsonAnswer(QTcpSocket* socket, int status, const QByteArray& json) {
  WriteFinalAnswer(socket, JsonAnswer(status, json));
}

int ConnectionsForFileLimit(long openFileLimit) {
  return static_cast<int>(std::clamp<long>(openFileLimit / 4, 4, 256));
}

HttpFront::HttpFront(Handlers handlers, FrontLimits limits, QObject* parent)
    : QTcpServer(parent), handlers_(std::move(handlers)), limits_(limits) {}

void HttpFront::Resume() {
  if (!paused_) return;
  paused_ = false;
  resumeAccepting();
}

bool HttpFront::TakeBodyBytes(qint64 bytes) {
  if (bodiesInFlight_ + bytes > limits_.maxBodiesInFlight) return false;
  bodiesInFlight_ += bytes;
  return true;
}

void HttpFront::incomingConnection(qintptr descriptor) {
  if (connections_ >= limits_.maxConnections) {
    // Refused at once, without an object or a timer: a line, and the descriptor is free.
    static const QByteArray answer = FormatAnswer(
        JsonAnswer(503, R"({"error":"the API has as many connections as it serves; try again"})"), true, true);
    (void)::send(static_cast<int>(descriptor), answer.constData(), static_cast<std::size_t>(answer.size()),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(static_cast<int>(descriptor));
    // While full, the next connections wait in the system's queue a moment before they
    // are taken and refused: a flood of them costs a few refusals per pause instead of
    // one per attempt, and the POS channels keep the event loop.
    if (!paused_) {
      paused_ = true;
      pauseAccepting();
      QTimer::singleShot(kFullPauseMs, this, [this] { Resume(); });
    }
    return;
  }
  auto* socket = new QTcpSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    ::close(static_cast<int>(descriptor));
    delete socket;
    return;
  }
  socket->setReadBufferSize(kSocketReadBuffer);
  ++connections_;
  connect(socket, &QObject::destroyed, this, [this] {
    --connections_;
    Resume();  // a place is free
  });
  new HttpConnection(socket, *this);
}

}  // namespace vantor::api
