#include "api/http_connection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "api/http_front.h"
#include "common/later.h"

namespace vantor::api {
namespace {

// What is looked at of the bytes that have arrived, at a time.
constexpr qint64 kReadChunk = 64 * 1024;

QByteArray ErrorJson(const QString& text) {
  return QJsonDocument(QJsonObject{{"error", text}}).toJson(QJsonDocument::Compact);
}

}  // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpFront& front)
    : QObject(socket), socket_(socket), front_(front), reader_(front.limits().maxBodyBytes) {
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, &HttpConnection::OnDeadline);
  connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::Read);
  connect(socket_, &QTcpSocket::disconnected, this, [this] { socket_->deleteLater(); });
  connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
    if (socket_->bytesToWrite() == 0) Read();
  });
  deadline_.start(front_.limits().requestMs);
}

HttpConnection::~HttpConnection() {
  ReleaseBodyBytes();
  // A request still waiting for its answer is cancelled: the route forgets it.
  if (const std::shared_ptr<LaterAnswer> later = std::move(later_)) later->Detach(true);
}

void LaterAnswer::Answer(const HttpAnswer& answer) {
  if (HttpConnection* c = connection_) {
    Detach(false);
    // What brought the answer (a POS's frame, a gesture) is still being handled; the
    // answer leaves, and the connection reads its next request, once that is over.
    Later(c, [c, answer] { c->AnswerLater(answer); });
  }
}

void LaterAnswer::Detach(bool cancelled) {
  connection_ = nullptr;
  std::function<void()> cancel = std::move(cancel_);
  cancel_ = nullptr;
  if (cancelled && cancel) cancel();
}

void HttpConnection::AnswerLater(const HttpAnswer& answer) {
  later_.reset();
  QTcpSocket* socket = socket_;
  const bool goesOn = Send(answer);
  // A later answer leaves at once rather than at the socket's next turn.
  socket->flush();
  if (goesOn) Read();
}

void HttpConnection::ReleaseBodyBytes() {
  front_.GiveBackBodyBytes(charged_);
  charged_ = 0;
}

void HttpConnection::Read() {
  using State = HttpRequestReader::State;
  // Nothing more is read while a request waits for its answer.
  if (later_) return;
  for (;;) {
    switch (reader_.state()) {
      case State::Head: {
        // The next request is read once the answer to the last one has left: a client
        // that does not read its answers cannot pile them up.
        if (socket_->bytesToWrite() > 0) return;
        // The head stays unread until it is known not to be a WebSocket handshake.
        const QByteArray bytes = socket_->peek(headFed_ + kReadChunk);
        if (bytes.size() <= headFed_) return;
        headFed_ += reader_.Feed(bytes.constData() + headFed_, bytes.size() - headFed_);
        break;
      }
      case State::Body:
      case State::Done:
        if (!headChecked_) {
          if (!HeadEnded()) return;
          break;
        }
        if (reader_.state() == State::Done) {
          if (!Answer()) return;
          break;
        }
        {
          const QByteArray bytes = socket_->peek(kReadChunk);
          if (bytes.isEmpty()) return;
          socket_->skip(reader_.Feed(bytes));
          const qint64 grown = reader_.body().size() - charged_;
          if (grown > 0) {
            if (!front_.TakeBodyBytes(grown))
              return Refuse(503, "the API is reading too many request bodies at once; try again");
            charged_ += grown;
          }
        }
        break;
      case State::Failed: return Refuse(reader_.refusal().status, reader_.refusal().error);
    }
  }
}

bool HttpConnection::HeadEnded() {
  const HttpHead& head = reader_.head();
  if (auto refusal = front_.handlers().check(head)) {
    socket_->skip(reader_.headBytes());
    deadline_.stop();
    QTcpSocket* socket = socket_;
    socket->disconnect(this);
    deleteLater();
    WriteFinalAnswer(socket, *refusal);
    return false;
  }
  if (head.IsWebSocketUpgrade()) {
    // The WebSocket server reads the handshake itself; the socket is no longer ours.
    deadline_.stop();
    QTcpSocket* socket = socket_;
    socket->disconnect(this);
    deleteLater();
    front_.handlers().upgrade(socket, head);
    return false;
  }
  socket_->skip(reader_.headBytes());
  headFed_ = 0;
  headChecked_ = true;
  if (reader_.state() == HttpRequestReader::State::Body && head.Header("expect").trimmed().toLower() == "100-continue")
    socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
  return true;
}

bool HttpConnection::Answer() {
  auto later = std::make_shared<LaterAnswer>(this);
  const std::optional<HttpAnswer> answer = front_.handlers().answer(reader_.head(), reader_.body(), later);
  ReleaseBodyBytes();
  if (!answer) {
    // The route answers later; a wait may be long, so the request deadline stops.
    later_ = std::move(later);
    deadline_.stop();
    return false;
  }
  later->Detach(false);
  return Send(*answer);
}

bool HttpConnection::Send(const HttpAnswer& answer) {
  const HttpHead& head = reader_.head();
  if (!head.KeepsAlive()) {
    deadline_.stop();
    QTcpSocket* socket = socket_;
    socket->disconnect(this);
    deleteLater();
    CloseAfter(socket, FormatAnswer(answer, head.method != "HEAD", true));
    return false;
  }
  socket_->write(FormatAnswer(answer, head.method != "HEAD", false));
  reader_.Reset();
  headChecked_ = false;
  headFed_ = 0;
  // The next request, or the end of this connection, within the same time.
  deadline_.start(front_.limits().requestMs);
  return true;
}

void HttpConnection::Refuse(int status, const QString& error) {
  deadline_.stop();
  QTcpSocket* socket = socket_;
  socket->disconnect(this);
  deleteLater();
  WriteFinalAnswer(socket, JsonAnswer(status, ErrorJson(error)));
}

void HttpConnection::OnDeadline() {
  const bool started = headFed_ > 0 || reader_.state() != HttpRequestReader::State::Head;
  if (started)
    return Refuse(408, QString("a request must arrive whole within %1 s").arg(front_.limits().requestMs / 1000));
  // Idle between requests: the connection simply ends.
  QTcpSocket* socket = socket_;
  socket->disconnect(this);
  deleteLater();
  CloseAfter(socket, {});
}

}  // namespace vantor::api
