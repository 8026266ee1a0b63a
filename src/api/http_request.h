#pragma once
// Reading HTTP/1.1 requests, strictly and within bounds: a pure reader that takes the
// bytes of a connection as they come and stops at two points, once the head is whole
// (so that whoever serves the connection decides from the head alone whether the body is
// to be read at all) and once the whole request is. It never takes a byte past the
// request it reads, so the next request, or a WebSocket handshake, stays where it was.
//
// Bounds: a head of at most kMaxHeadBytes, a body of at most kMaxBodyBytes whether its
// length is declared (Content-Length) or not (chunked). A request that passes one, or
// that is not well formed, ends the reading with the status and text of its refusal.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <optional>

namespace vantor::api {

inline constexpr qsizetype kMaxHeadBytes = 16 * 1024;
inline constexpr qint64 kMaxBodyBytes = 1 << 20;

// The head of an HTTP request: request line and headers (names in lower case).
struct HttpHead {
  QByteArray method;
  QByteArray target;   // path and query as sent
  QByteArray version;  // "HTTP/1.1" or "HTTP/1.0"
  QList<QPair<QByteArray, QByteArray>> headers;

  QByteArray Header(const QByteArray& lowerName) const;  // null when missing
  bool IsWebSocketUpgrade() const;
  // Whether the client keeps the connection for another request after this one.
  bool KeepsAlive() const;
};

// Parses the bytes of a head up to (not including) the blank line that ends it; nullopt
// when they are not an HTTP/1.0 or HTTP/1.1 request head.
std::optional<HttpHead> ParseHttpHead(const QByteArray& bytes);

struct HttpRefusal {
  int status = 0;
  QString error;
};

class HttpRequestReader {
 public:
  enum class State {
    Head,    // reading the head
    Body,    // the head is whole (see head()); reading the body
    Done,    // the whole request is read
    Failed,  // see refusal(); the connection is not to be read any further
  };

  explicit HttpRequestReader(qint64 maxBody = kMaxBodyBytes) : maxBody_(maxBody) {}

  // Takes bytes from the front of `data` and returns how many it took. It stops after
  // the head (state Body, or Done when there is no body) and after the request (Done):
  // the caller looks at the state after each call and feeds the rest later.
  qsizetype Feed(const char* data, qsizetype size);
  qsizetype Feed(const QByteArray& data) { return Feed(data.constData(), data.size()); }

  State state() const { return state_; }
  const HttpHead& head() const { return head_; }
  const QByteArray& body() const { return body_; }
  const HttpRefusal& refusal() const { return refusal_; }
  // Bytes of the head taken so far (the whole head once the state is past Head).
  qsizetype headBytes() const { return headBytes_; }
  // Whether the body comes in chunks (its length is then unknown until its end).
  bool chunked() const { return chunked_; }
  // The declared length of the body, 0 when chunked or none.
  qint64 declaredLength() const { return declared_; }

  // Ready for the next request on the same connection.
  void Reset();

 private:
  qsizetype FeedHead(const char* data, qsizetype size);
  qsizetype FeedBody(const char* data, qsizetype size);
  qsizetype FeedChunked(const char* data, qsizetype size);
  // Takes bytes up to and including a CRLF into line_; returns how many it took. `done`
  // tells whether the line is whole (line_ then holds it without the CRLF).
  qsizetype TakeLine(const char* data, qsizetype size, qsizetype maxLine, bool& done);
  void HeadEnded();
  void Fail(int status, const QString& error);

  enum class Chunk { Size, Data, DataEnd, Trailer };

  qint64 maxBody_;
  State state_ = State::Head;
  QByteArray headText_;
  qsizetype headBytes_ = 0;
  HttpHead head_;
  QByteArray body_;
  HttpRefusal refusal_;
  bool chunked_ = false;
  qint64 declared_ = 0;
  Chunk chunk_ = Chunk::Size;
  qint64 chunkLeft_ = 0;
  QByteArray line_;
  qsizetype trailerBytes_ = 0;
};

}  // namespace vantor::api
