#include "api/api_connection.h"

#include <QDateTime>

#include "api/http_front.h"
#include "common/later.h"
#include "net/simple_tcp.h"

namespace vantor::api {
namespace {

// How long a connection that is being closed may take to take its last bytes, and how
// long what it still sends is read and dropped after that.
constexpr int kCloseMs = 10000;
constexpr int kLingerMs = 2000;
// A listener only ever sends a close or a ping; a longer frame or message is not read.
constexpr std::size_t kMaxListenerMessage = 64 * 1024;

}  // namespace

void LaterAnswer::Answer(const HttpAnswer& answer) {
  if (ApiConnection* c = connection_) {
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

ApiConnection::ApiConnection(net::TSimpleTCPClient& link, HttpFront& front)
    : QObject(&link),
      link_(link),
      front_(front),
      client_(link.GetHost()),
      reader_(front.limits().maxBodyBytes),
      frames_(kMaxListenerMessage) {
  front_.Opened();
  link_.OnOutputSent = [this](QObject*) { OnSent(); };
  deadline_.setSingleShot(true);
  connect(&deadline_, &QTimer::timeout, this, [this] { OnDeadline(); });
  deadline_.start(front_.limits().requestMs);
}

ApiConnection::~ApiConnection() {
  // The connection under it is being freed: only what is this object's own is let go.
  Ended();
  front_.Closed();
}

void ApiConnection::Ended() {
  deadline_.stop();
  ReleaseBodyBytes();
  // A request still waiting for its answer is cancelled: the route forgets it.
  if (const std::shared_ptr<LaterAnswer> later = std::move(later_)) later->Detach(true);
  if (std::function<void()> end = std::move(end_)) {
    end_ = nullptr;
    end();
  }
}

void ApiConnection::OnGone() {
  if (gone_) return;
  gone_ = true;
  link_.OnOutputSent = nullptr;
  Ended();
}

void ApiConnection::ReleaseBodyBytes() {
  front_.GiveBackBodyBytes(charged_);
  charged_ = 0;
}

std::size_t ApiConnection::PendingOutput() const { return gone_ ? 0 : link_.PendingOutput(); }

bool ApiConnection::SendFrames(std::string_view frames) {
  if (gone_ || mode_ != Mode::WebSocket) return false;
  return link_.Send(frames.data(), static_cast<int>(frames.size())) >= 0 && !gone_;
}

void ApiConnection::Drop() {
  if (gone_) return;
  if (net::TSimpleTCPServer* server = link_.Server()) server->CloseConnection(&link_);
}

void ApiConnection::Consume(std::size_t n) {
  inputAt_ += n;
  if (inputAt_ == input_.size()) {
    input_.clear();
    inputAt_ = 0;
  }
}

bool ApiConnection::ReadSome(std::size_t want) {
  net::TSimpleTCPServer* server = link_.Server();
  if (gone_ || !server) return false;
  if (mode_ == Mode::Closing) {
    // Read and dropped: the client's bytes must not turn the close into a reset.
    char drop[16 * 1024];
    return server->Receive(&link_, drop, static_cast<int>(std::min(want, sizeof drop))) > 0;
  }
  const std::size_t room = kConnectionReadAhead - std::min(kConnectionReadAhead, Buffered());
  if (room == 0) {
    // Full: the bytes wait in the system, unread, until the buffer has been handled.
    readSuspended_ = true;
    return false;
  }
  readSuspended_ = false;
  if (inputAt_ > 0) {
    input_.erase(0, inputAt_);
    inputAt_ = 0;
  }
  const std::size_t before = input_.size();
  const std::size_t take = std::min(want, room);
  input_.resize(before + take);
  const int got = server->Receive(&link_, input_.data() + before, static_cast<int>(take));
  input_.resize(before + static_cast<std::size_t>(std::max(got, 0)));
  return got > 0;
}

void ApiConnection::OnDataAvailable(std::size_t available) {
  // The server leaves this connection's notifications off until it receives: the bytes
  // are taken from the event loop, once this notification is over.
  if (readPending_) return;
  readPending_ = true;
  Later(this, [this, available] {
    readPending_ = false;
    ReadSome(available);
    Process();
  });
}

void ApiConnection::OnBytes(std::string_view bytes) {
  if (gone_ || mode_ == Mode::Closing) return;
  input_.append(bytes);
  Process();
}

void ApiConnection::OnSent() {
  if (gone_) return;
  // The last bytes have left: what the client still sends is dropped a while longer.
  if (mode_ == Mode::Closing) return deadline_.start(kLingerMs);
  Process();
}

void ApiConnection::Process() {
  for (;;) {
    if (gone_) return;
    if (mode_ == Mode::Http)
      while (StepHttp()) {
      }
    if (mode_ == Mode::WebSocket) StepWebSocket();
    if (mode_ == Mode::Closing) Consume(Buffered());
    // Bytes left waiting in the system while the buffer was full are read now that it
    // has room.
    if (!readSuspended_ || gone_ || Buffered() >= kConnectionReadAhead) return;
    if (!ReadSome(kConnectionReadAhead)) return;
  }
}

bool ApiConnection::StepHttp() {
  using State = HttpRequestReader::State;
  // Nothing more is read while a request waits for its answer.
  if (later_ || gone_) return false;
  switch (reader_.state()) {
    case State::Head:
      // The next request is read once the answer to the last one has left: a client
      // that does not read its answers cannot pile them up.
      if (link_.PendingOutput() > 0 || Buffered() == 0) return false;
      Consume(static_cast<std::size_t>(reader_.Feed(input_.data() + inputAt_, static_cast<qsizetype>(Buffered()))));
      return true;
    case State::Body:
    case State::Done:
      if (!headChecked_) return HeadEnded();
      if (reader_.state() == State::Done) return Answer();
      if (Buffered() == 0) return false;
      Consume(static_cast<std::size_t>(reader_.Feed(input_.data() + inputAt_, static_cast<qsizetype>(Buffered()))));
      if (const qint64 grown = reader_.body().size() - charged_; grown > 0) {
        if (!front_.TakeBodyBytes(grown)) {
          Refuse(503, "the API is reading too many request bodies at once; try again");
          return false;
        }
        charged_ += grown;
      }
      return true;
    case State::Failed: Refuse(reader_.refusal().status, reader_.refusal().error); return false;
  }
  return false;
}

bool ApiConnection::HeadEnded() {
  const HttpHead& head = reader_.head();
  if (auto refusal = front_.handlers().check(head)) {
    Close(FormatAnswer(*refusal, true, true));
    return false;
  }
  if (head.IsWebSocketUpgrade()) {
    OpenWebSocket();
    return false;
  }
  headChecked_ = true;
  if (reader_.state() == HttpRequestReader::State::Body &&
      head.Header("expect").trimmed().toLower() == "100-continue") {
    static const QByteArray kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    link_.Send(kContinue.constData(), static_cast<int>(kContinue.size()));
  }
  return true;
}

void ApiConnection::OpenWebSocket() {
  const HttpHead head = reader_.head();
  deadline_.stop();
  if (auto refusal = front_.handlers().upgrade(head)) return Close(FormatAnswer(*refusal, true, true));
  const Handshake handshake = AnswerHandshake(head, front_.handlers().subprotocol, QDateTime::currentDateTimeUtc());
  if (!handshake.accepted) return Close(FormatAnswer(handshake.refusal, true, true));
  mode_ = Mode::WebSocket;
  link_.Send(handshake.answer.constData(), static_cast<int>(handshake.answer.size()));
  if (gone_) return;
  front_.handlers().opened(*this, head);
}

void ApiConnection::StepWebSocket() {
  if (Buffered() == 0) return;
  std::string reply;
  Consume(frames_.Feed(input_.data() + inputAt_, Buffered(), reply));
  if (frames_.ended()) return Close(QByteArray::fromStdString(reply));
  if (!reply.empty()) link_.Send(reply.data(), static_cast<int>(reply.size()));
}

bool ApiConnection::Answer() {
  auto later = std::make_shared<LaterAnswer>(this, client_);
  const std::optional<HttpAnswer> answer = front_.handlers().answer(reader_.head(), reader_.body(), later);
  ReleaseBodyBytes();
  if (gone_) return false;
  if (!answer) {
    // The route answers later; a wait may be long, so the request deadline stops.
    later_ = std::move(later);
    deadline_.stop();
    return false;
  }
  later->Detach(false);
  if (!Send(*answer)) return false;
  // The next request pipelined behind this one is read from the event loop, once this
  // handling is over.
  Later(this, [this] { Process(); });
  return false;
}

void ApiConnection::AnswerLater(const HttpAnswer& answer) {
  later_.reset();
  if (gone_) return;
  if (Send(answer)) Process();
}

bool ApiConnection::Send(const HttpAnswer& answer) {
  const HttpHead& head = reader_.head();
  const bool withBody = head.method != "HEAD";
  if (!head.KeepsAlive()) {
    Close(FormatAnswer(answer, withBody, true));
    return false;
  }
  const QByteArray bytes = FormatAnswer(answer, withBody, false);
  link_.Send(bytes.constData(), static_cast<int>(bytes.size()));
  if (gone_) return false;
  reader_.Reset();
  headChecked_ = false;
  // The next request, or the end of this connection, within the same time.
  deadline_.start(front_.limits().requestMs);
  return true;
}

void ApiConnection::Close(const QByteArray& last) {
  if (gone_ || mode_ == Mode::Closing) return;
  mode_ = Mode::Closing;
  Ended();
  Consume(Buffered());
  deadline_.start(kCloseMs);
  if (!last.isEmpty()) link_.Send(last.constData(), static_cast<int>(last.size()));
  if (gone_) return;
  link_.ShutdownOutput();
  if (link_.PendingOutput() == 0) deadline_.start(kLingerMs);
  // What the client sent meanwhile is read (and dropped) from now on.
  if (readSuspended_) {
    readSuspended_ = false;
    ReadSome(kConnectionReadAhead);
  }
}

void ApiConnection::Refuse(int status, const QString& error) {
  Close(FormatAnswer(ErrorAnswer(status, error), true, true));
}

void ApiConnection::OnDeadline() {
  if (mode_ == Mode::Closing) return Drop();
  const bool started = reader_.headBytes() > 0 || reader_.state() != HttpRequestReader::State::Head;
  if (started)
    return Refuse(408, QString("a request must arrive whole within %1 s").arg(front_.limits().requestMs / 1000));
  // Idle between requests: the connection simply ends.
  Close({});
}

}  // namespace vantor::api
