#pragma once
// One connection of the control API, on the program's own sockets: its HTTP requests read
// one after the other, each checked from its head and answered once whole, within the
// front's bounds; after an upgrade, the WebSocket frames of an event-stream listener; and
// at its end the close that lets the last answer reach the client.
//
// It lives as a child of its TCP connection (net::TSimpleTCPClient), which its server
// owns: it goes when the connection goes, whoever ends it.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "api/http_request.h"
#include "api/websocket.h"

namespace vantor::net {
class TSimpleTCPClient;
}

namespace vantor::api {

class HttpFront;
class LaterAnswer;
struct HttpAnswer;

// What one connection reads ahead of the request it handles: the rest waits in the system.
inline constexpr std::size_t kConnectionReadAhead = 64 * 1024;

class ApiConnection final : public QObject {
  Q_OBJECT

 public:
  ApiConnection(net::TSimpleTCPClient& link, HttpFront& front);
  ~ApiConnection() override;

  // The client's address ("127.0.0.1").
  const std::string& client() const { return client_; }

  // For the event stream, once the connection is a WebSocket: sends ready-made frames
  // (false when the connection has ended), and the bytes that wait to be sent.
  bool SendFrames(std::string_view frames);
  std::size_t PendingOutput() const;
  // Ends the connection at once; what waits to be sent is lost.
  void Drop();
  // Runs once when the connection ends or begins to close (set by whoever took it over:
  // the event stream); null: nothing runs.
  void OnEnd(std::function<void()> end) { end_ = std::move(end); }

  // What the front tells it: bytes have arrived (as many as `available`), the connection
  // has gone (closed by the peer, or after an error), what waited has been sent.
  void OnDataAvailable(std::size_t available);
  // Bytes the server read itself: it reads when the connection is readable with nothing
  // waiting (its end, or an error, is coming), and bytes may come after all.
  void OnBytes(std::string_view bytes);
  void OnGone();
  void OnSent();
  // The answer a route gave later to the request waiting for it.
  void AnswerLater(const HttpAnswer& answer);

 private:
  enum class Mode {
    Http,       // reading requests
    WebSocket,  // an event-stream listener
    Closing,    // the last bytes leave; what still arrives is dropped
  };

  // Reads into the buffer what it has room for (at most `want`); false when nothing came.
  bool ReadSome(std::size_t want);
  // Handles what has been read, as far as it can now.
  void Process();
  // One step of HTTP; false when it can go no further now.
  bool StepHttp();
  void StepWebSocket();
  // The head is whole: the checks, then an upgrade or the body. False when the
  // connection no longer reads requests.
  bool HeadEnded();
  void OpenWebSocket();
  // Answers the whole request; false when it ends the connection or waits for a later one.
  bool Answer();
  // Sends the answer to the request read; false when the connection ends with it.
  bool Send(const HttpAnswer& answer);
  // Ends the connection with these bytes: they leave, the sending side is shut, and
  // what the client still sends is read and dropped for a while.
  void Close(const QByteArray& last);
  void Refuse(int status, const QString& error);
  void OnDeadline();
  void ReleaseBodyBytes();
  void Ended();
  std::size_t Buffered() const { return input_.size() - inputAt_; }
  void Consume(std::size_t n);

  net::TSimpleTCPClient& link_;
  HttpFront& front_;
  std::string client_;
  Mode mode_ = Mode::Http;
  bool gone_ = false;
  bool readPending_ = false;    // told bytes have arrived; they are read from the event loop
  bool readSuspended_ = false;  // a notification of bytes was left unread: the buffer was full
  std::string input_;           // bytes read, from inputAt_ on not yet handled
  std::size_t inputAt_ = 0;
  HttpRequestReader reader_;
  bool headChecked_ = false;
  qint64 charged_ = 0;                  // body bytes taken from the front's bound
  std::shared_ptr<LaterAnswer> later_;  // the request waits for its answer
  WebSocketReader frames_;
  std::function<void()> end_;
  QTimer deadline_;
};

}  // namespace vantor::api
