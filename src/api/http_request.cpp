/*
 * Reads one HTTP/1.x request from bytes that arrive in pieces of any size. Feed passes them to the
 * step the state asks for: the head is gathered up to its blank line, parsed and checked, and then
 * the body is read by its declared length or chunk by chunk. Each step returns how many bytes it
 * used, and the caller must offer the rest again. Done and Failed take nothing more until Reset.
 */
#include "api/http_request.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace vantor::api {
namespace {

constexpr int kMaxHeaders = 100;
// Bounds a chunk size line and a trailer line, the CRLF not counted.
constexpr qsizetype kMaxChunkLine = 1024;

// RFC 9110 token characters: the bytes a method or a header name is made of.
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(const QByteArray& s) { return !s.isEmpty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

// A request target in origin form: a path from the root and an optional query, visible
// ASCII only.
bool IsOriginForm(const QByteArray& s) {
  return s.startsWith('/') && std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A header value: anything but control characters (a tab is allowed).
bool IsFieldValue(const QByteArray& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Through unsigned char, bytes from 0x80 up pass; as a signed char they would be negative and
    // fail the comparison with 0x20.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7F);
  });
}

QByteArray TrimSpaces(const QByteArray& s) {
  qsizetype from = 0, to = s.size();
  while (from < to && (s[from] == ' ' || s[from] == '\t')) ++from;
  while (to > from && (s[to - 1] == ' ' || s[to - 1] == '\t')) --to;
  return s.mid(from, to - from);
}

bool AllDigits(const QByteArray& s) {
  return !s.isEmpty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The first header of that name wins. An absent header and an empty one both give an empty array.
QByteArray HttpHead::Header(const QByteArray& lowerName) const {
  for (const auto& [name, value] : headers)
    if (name == lowerName) return value;
  return {};
}

bool HttpHead::IsWebSocketUpgrade() const { return Header("upgrade").trimmed().toLower() == "websocket"; }

// HTTP/1.1 stays open unless told "close", and HTTP/1.0 closes unless told "keep-alive". "close"
// wins when both are given, in whatever order or header.
bool HttpHead::KeepsAlive() const {
  bool close = false, keep = false;
  for (const auto& [name, value] : headers) {
    if (name != "connection") continue;
    for (const QByteArray& option : value.split(',')) {
      const QByteArray o = option.trimmed().toLower();
      close = close || o == "close";
      keep = keep || o == "keep-alive";
    }
  }
  return !close && (version == "HTTP/1.1" || keep);
}

// Takes the head without its closing blank line. A malformed part rejects the whole head, which
// HeadEnded answers with 400.
std::optional<HttpHead> ParseHttpHead(const QByteArray& bytes) {
  const QList<QByteArray> lines = bytes.split('\n');
  // Every line ends with CRLF; the last one's CRLF was cut off with the blank line.
  for (qsizetype i = 0; i + 1 < lines.size(); ++i)
    if (!lines[i].endsWith('\r')) return std::nullopt;
  const auto line = [&](qsizetype i) { return i + 1 < lines.size() ? lines[i].chopped(1) : lines[i]; };
  const QList<QByteArray> requestLine = line(0).split(' ');
  // Two spaces in a row make an empty fourth part, so they are refused as well.
  if (requestLine.size() != 3) return std::nullopt;
  HttpHead head{requestLine[0], requestLine[1], requestLine[2], {}};
  if (!IsToken(head.method) || !IsOriginForm(head.target) || (head.version != "HTTP/1.1" && head.version != "HTTP/1.0"))
    return std::nullopt;
  if (lines.size() - 1 > kMaxHeaders) return std::nullopt;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray text = line(i);
    const qsizetype colon = text.indexOf(':');
    // No space before the colon and no folded lines: both hide one header in another.
    if (colon <= 0) return std::nullopt;
    const QByteArray name = text.left(colon);
    const QByteArray value = TrimSpaces(text.mid(colon + 1));
    if (!IsToken(name) || !IsFieldValue(value)) return std::nullopt;
    // Names are stored in lower case, so Header and the loops over the headers can compare them
    // directly.
    head.headers.append({name.toLower(), value});
  }
  return head;
}

// Starts afresh for the next request on the same connection; only the body limit is carried over.
void HttpRequestReader::Reset() { *this = HttpRequestReader(maxBody_); }

void HttpRequestReader::Fail(int status, const QString& error) {
  state_ = State::Failed;
  refusal_ = HttpRefusal{status, error};
}

qsizetype HttpRequestReader::Feed(const char* data, qsizetype size) {
  if (state_ == State::Head) return FeedHead(data, size);
  if (state_ == State::Body) return chunked_ ? FeedChunked(data, size) : FeedBody(data, size);
  return 0;
}

// Appends to the text held so far and looks for the blank line. Bytes after it are not counted as
// used: they are the body or the next request.
qsizetype HttpRequestReader::FeedHead(const char* data, qsizetype size) {
  const qsizetype before = headText_.size();
  const qsizetype room = kMaxHeadBytes - before;
  headText_.append(data, std::min(size, room));
  // Starting three bytes back finds a blank line split between two calls: with "\r\n\r" already
  // held, the "\n" that comes next completes it.
  const qsizetype end = headText_.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
  if (end < 0) {
    if (headText_.size() >= kMaxHeadBytes) {
      Fail(431, "the request head is too long");
      return std::min(size, room);
    }
    headBytes_ = headText_.size();
    return size;
  }
  // Only the bytes of this call count. With 10 held and the blank line starting at 8, the head is
  // 12 bytes long and 2 are taken.
  const qsizetype taken = end + 4 - before;
  headBytes_ = end + 4;
  headText_.truncate(end);
  HeadEnded();
  return taken;
}

// Decides how the body is framed, and refuses a request whose framing is ambiguous before any of
// its body is read.
void HttpRequestReader::HeadEnded() {
  const std::optional<HttpHead> head = ParseHttpHead(headText_);
  headText_.clear();
  if (!head) return Fail(400, "not an HTTP/1.1 request");
  head_ = *head;
  int hosts = 0;
  QList<QByteArray> lengths, codings;
  for (const auto& [name, value] : head_.headers) {
    hosts += name == "host";
    if (name == "content-length") lengths << value;
    if (name == "transfer-encoding") codings << value;
  }
  if (hosts != 1) return Fail(400, "a request must name its host in one Host header");
  if (!codings.isEmpty()) {
    // With both headers, two readers could disagree on where the body ends and the next request
    // begins.
    if (!lengths.isEmpty()) return Fail(400, "a request may not have both Content-Length and Transfer-Encoding");
    if (codings.size() != 1 || codings.first().toLower() != "chunked" || head_.version != "HTTP/1.1")
      return Fail(501, "the only transfer coding understood is chunked");
    chunked_ = true;
    state_ = State::Body;
    return;
  }
  if (!lengths.isEmpty()) {
    const QByteArray& length = lengths.first();
    // Eighteen digits always fit in 64 bits, so the conversion cannot overflow. Repeated headers
    // pass only when their text is identical: "5" and "05" are refused.
    if (!AllDigits(length) || length.size() > 18 ||
        std::any_of(lengths.begin(), lengths.end(), [&](const QByteArray& l) { return l != length; }))
      return Fail(400, "Content-Length must be one whole number");
    declared_ = length.toLongLong();
    if (declared_ > maxBody_) return Fail(413, "a request body has at most 1 MiB");
  }
  state_ = declared_ > 0 ? State::Body : State::Done;
}

qsizetype HttpRequestReader::FeedBody(const char* data, qsizetype size) {
  // Stops at the declared length: with 10 declared and 7 held, a piece of 8 bytes gives 3, and the
  // other 5 stay with the caller.
  const qsizetype take = static_cast<qsizetype>(std::min<qint64>(size, declared_ - body_.size()));
  body_.append(data, take);
  if (body_.size() == declared_) state_ = State::Done;
  return take;
}

// Gathers one line in line_ across calls. When done is set, line_ holds it without its CRLF, and
// the caller must leave line_ empty before the next line starts.
qsizetype HttpRequestReader::TakeLine(const char* data, qsizetype size, qsizetype maxLine, bool& done) {
  done = false;
  const char* nl = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(size)));
  // Without a newline the whole piece is kept, and the length check below stops an endless line.
  const qsizetype take = nl ? nl - data + 1 : size;
  // The longest line allowed, its CRLF included.
  if (line_.size() + take > maxLine + 2) {
    Fail(400, "a chunked body is not well formed");
    return take;
  }
  line_.append(data, take);
  if (!nl) return take;
  if (line_.size() < 2 || line_[line_.size() - 2] != '\r') {
    Fail(400, "a chunked body is not well formed");
    return take;
  }
  line_.chop(2);
  done = true;
  return take;
}

// Walks size line, data and closing CRLF for each chunk until a chunk of size 0, then the trailer
// up to an empty line. The loop ends as soon as the state leaves Body, so bytes of a following
// request are not used.
qsizetype HttpRequestReader::FeedChunked(const char* data, qsizetype size) {
  qsizetype used = 0;
  while (used < size && state_ == State::Body) {
    const char* at = data + used;
    const qsizetype left = size - used;
    bool lineDone = false;
    switch (chunk_) {
      case Chunk::Size: {
        used += TakeLine(at, left, kMaxChunkLine, lineDone);
        if (!lineDone) break;
        // Hex digits, then nothing or extensions after a semicolon (ignored).
        qsizetype digits = 0;
        while (digits < line_.size() && std::isxdigit(static_cast<unsigned char>(line_[digits]))) ++digits;
        const QByteArray rest = TrimSpaces(line_.mid(digits));
        // Fifteen hex digits stay below 2^60, so neither the conversion nor the sum with the body
        // size can overflow. "1A;x=1" gives a chunk of 26 bytes.
        if (digits == 0 || digits > 15 || (!rest.isEmpty() && !rest.startsWith(';'))) {
          Fail(400, "a chunked body is not well formed");
          break;
        }
        chunkLeft_ = line_.left(digits).toLongLong(nullptr, 16);
        line_.clear();
        if (chunkLeft_ == 0) {
          chunk_ = Chunk::Trailer;
        } else if (body_.size() + chunkLeft_ > maxBody_) {
          // Refused on the announced size, before any data of that chunk is stored.
          Fail(413, "a request body has at most 1 MiB");
        } else {
          chunk_ = Chunk::Data;
        }
        break;
      }
      case Chunk::Data: {
        const qsizetype take = static_cast<qsizetype>(std::min<qint64>(left, chunkLeft_));
        body_.append(at, take);
        chunkLeft_ -= take;
        used += take;
        if (chunkLeft_ == 0) chunk_ = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd:
        // A maximum of 0 allows nothing but the CRLF, so data longer than its announced size fails
        // here. The line left is empty, ready for the next size line.
        used += TakeLine(at, left, 0, lineDone);
        if (lineDone) chunk_ = Chunk::Size;
        break;
      case Chunk::Trailer: {
        const qsizetype took = TakeLine(at, left, kMaxChunkLine, lineDone);
        used += took;
        // Trailer lines are dropped, but their bytes are summed so that many short lines cannot go
        // on without end.
        trailerBytes_ += took;
        // TakeLine may have failed already; its refusal must not be replaced by the one below.
        if (state_ != State::Body) break;
        if (trailerBytes_ > kMaxHeadBytes) {
          Fail(431, "the request head is too long");
        } else if (lineDone) {
          if (line_.isEmpty()) state_ = State::Done;
          line_.clear();
        }
        break;
      }
    }
  }
  return used;
}

}  // namespace vantor::api
