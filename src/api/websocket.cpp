/*
 * Speaks the server's side of WebSocket: it answers the opening handshake, writes outgoing frames
 * and reads the client's. WebSocketReader takes bytes in pieces of any size and alternates between
 * two stages: HeaderEnded checks a complete header, and FrameEnded acts on a complete payload.
 * Pongs and closes are appended to the caller's `reply`, which the caller has to send. Messages
 * are checked but not handed on. A close or a broken rule sets ended_, and from then on Feed takes
 * no more bytes.
 */
#include "api/websocket.h"

#include <QCryptographicHash>
#include <QLocale>

#include "common/json_text.h"

namespace vantor::api {
namespace {

// The fixed text that the WebSocket standard has every server append to the client's key.
constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Whether a comma-separated header value holds the token: in any case (a Connection
// option), or exactly as written (a subprotocol's name).
bool HasToken(const QByteArray& value, const QByteArray& token, Qt::CaseSensitivity cs) {
  // A browser may send "keep-alive, Upgrade", so the value is compared item by item.
  for (const QByteArray& item : value.split(','))
    if (item.trimmed().compare(token, cs) == 0) return true;
  return false;
}

Handshake Refused(const QString& text) { return Handshake{false, {}, ErrorAnswer(400, text)}; }

// Control opcodes have the top of their four bits set, so 8 to 15 count, the unassigned ones
// included.
bool IsControl(std::uint8_t opcode) { return opcode >= 8; }

bool IsKnownOpcode(std::uint8_t opcode) {
  switch (static_cast<WsOpcode>(opcode)) {
    case WsOpcode::Continuation:
    case WsOpcode::Text:
    case WsOpcode::Binary:
    case WsOpcode::Close:
    case WsOpcode::Ping:
    case WsOpcode::Pong: return true;
  }
  return false;
}

}  // namespace

QByteArray WebSocketAccept(const QByteArray& key) {
  // The hash covers the key's base64 text as it was sent, not the 16 bytes it decodes to.
  return QCryptographicHash::hash(key + kGuid, QCryptographicHash::Sha1).toBase64();
}

Handshake AnswerHandshake(const HttpHead& head, const QByteArray& subprotocol, const QDateTime& now) {
  // Tested first because this refusal alone carries a header telling the client which version to
  // use.
  if (head.Header("sec-websocket-version").trimmed() != "13") {
    Handshake h = Refused("the event stream speaks WebSocket version 13 (Sec-WebSocket-Version: 13)");
    h.refusal.headers.append(qMakePair(QByteArray("Sec-WebSocket-Version"), QByteArray("13")));
    return h;
  }
  if (head.version != "HTTP/1.1" || !HasToken(head.Header("connection"), "upgrade", Qt::CaseInsensitive))
    return Refused("a WebSocket handshake is an HTTP/1.1 request with 'Connection: Upgrade'");
  const QByteArray key = head.Header("sec-websocket-key").trimmed();
  // By default Qt skips characters that are not base64; the abort flag makes a malformed key fail
  // instead.
  const auto nonce =
      QByteArray::fromBase64Encoding(key, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!nonce || nonce.decoded.size() != 16) return Refused("Sec-WebSocket-Key must be 16 bytes in base64");

  // The date below is written in the C locale because HTTP wants English day and month names
  // whatever the system's language.
  QByteArray out =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      WebSocketAccept(key) + "\r\n";
  // Named only if the client offered it: a client must drop a connection that picks a subprotocol
  // it did not ask for.
  if (!subprotocol.isEmpty() && HasToken(head.Header("sec-websocket-protocol"), subprotocol, Qt::CaseSensitive))
    out += "Sec-WebSocket-Protocol: " + subprotocol + "\r\n";
  // The headers the event stream has always answered with, so that no client sees it
  // answer otherwise.
  out +=
      "Server: vantor\r\n"
      "Access-Control-Allow-Credentials: false\r\n"
      "Access-Control-Allow-Methods: GET\r\n"
      "Access-Control-Allow-Headers: content-type\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Date: " +
      QLocale::c().toString(now.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1() + "\r\n\r\n";
  return Handshake{true, out, {}};
}

// Each call writes one whole, unmasked message, as a server must not mask. The length takes the
// shortest of three forms, high byte first: 125 is a single byte, 300 is 126 then 0x01 0x2C, and
// 65536 is 127 then eight bytes.
void AppendWebSocketFrame(std::string& out, WsOpcode opcode, std::string_view payload) {
  const std::uint64_t n = payload.size();
  out += static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));  // FIN
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(payload);
}

void AppendWebSocketTextFrame(std::string& out, std::string_view payload) {
  AppendWebSocketFrame(out, WsOpcode::Text, payload);
}

// The code goes high byte first: 1000 is 0x03 0xE8. A control frame carries at most 125 bytes, so
// the reason has to fit in 123.
std::string ClosePayload(int code, std::string_view reason) {
  std::string out;
  out += static_cast<char>((code >> 8) & 0xFF);
  out += static_cast<char>(code & 0xFF);
  out.append(reason);
  return out;
}

bool IsValidCloseCode(int code) {
  if (code >= 3000 && code <= 4999) return true;
  // 1004 is reserved, and 1005 and 1006 only report a close locally; none of them may appear in a
  // frame.
  return code >= 1000 && code <= 1011 && code != 1004 && code != 1005 && code != 1006;
}

// Needs the first two header bytes. The length takes the header to 2, 4 or 10 bytes and a mask
// adds 4, so a masked frame of 300 bytes has a header of 8.
std::size_t WebSocketReader::HeaderLength() const {
  const auto b1 = static_cast<std::uint8_t>(header_[1]);
  const std::size_t length = (b1 & 0x7F) == 126 ? 4 : (b1 & 0x7F) == 127 ? 10 : 2;
  return length + ((b1 & 0x80) ? 4 : 0);
}

// Returns how many bytes were used, which is less than size only once the reader has ended. A
// frame cut anywhere goes on with the next call.
std::size_t WebSocketReader::Feed(const char* data, std::size_t size, std::string& reply) {
  std::size_t used = 0;
  while (used < size && !ended_) {
    if (stage_ == Stage::Header) {
      // The second byte tells how long the header is, so two are collected first. A masked "Hello"
      // asks for 2, then 6, and then its 5 payload bytes.
      const std::size_t want = header_.size() < 2 ? 2 : HeaderLength();
      const std::size_t take = std::min(want - header_.size(), size - used);
      header_.append(data + used, take);
      used += take;
      // Whole once its length and mask are in (an unmasked frame with a short length has
      // two bytes only).
      if (header_.size() >= 2 && header_.size() == HeaderLength()) HeaderEnded(reply);
      continue;
    }
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - read_, size - used));
    // A control frame's payload is kept for its answer, a text message's to be checked as
    // UTF-8; a binary message's is let go unread.
    if (IsControl(opcode_) || textMessage_) {
      std::string& into = IsControl(opcode_) ? control_ : text_;
      // The mask runs on from read_, not from the start of this piece: if 6 bytes came earlier,
      // the next one uses mask_[2].
      for (std::size_t i = 0; i < take; ++i)
        into += static_cast<char>(static_cast<std::uint8_t>(data[used + i]) ^ mask_[(read_ + i) % 4]);
    }
    read_ += take;
    used += take;
    if (read_ == length_) FrameEnded(reply);
  }
  return used;
}

void WebSocketReader::HeaderEnded(std::string& reply) {
  const auto b0 = static_cast<std::uint8_t>(header_[0]);
  const auto b1 = static_cast<std::uint8_t>(header_[1]);
  fin_ = (b0 & 0x80) != 0;
  opcode_ = b0 & 0x0F;
  length_ = b1 & 0x7F;
  std::size_t at = 2;
  if (length_ == 126) {
    length_ =
        static_cast<std::uint64_t>(static_cast<std::uint8_t>(header_[2])) << 8 | static_cast<std::uint8_t>(header_[3]);
    at = 4;
  } else if (length_ == 127) {
    length_ = 0;
    for (std::size_t i = 2; i < 10; ++i) length_ = length_ << 8 | static_cast<std::uint8_t>(header_[i]);
    at = 10;
  }
  // Must come before the mask is copied, because an unmasked header ends where those four bytes
  // would be.
  if ((b1 & 0x80) == 0) return Fail(kWsProtocolError, "a client's frames must be masked", reply);
  for (std::size_t i = 0; i < 4; ++i) mask_[i] = static_cast<std::uint8_t>(header_[at + i]);
  // b0 and b1 are copies, so the buffer can be emptied here for the next frame.
  header_.clear();
  read_ = 0;
  if ((b0 & 0x70) != 0) return Fail(kWsProtocolError, "the reserved bits of a frame are set", reply);
  if (!IsKnownOpcode(opcode_)) return Fail(kWsProtocolError, "unknown opcode " + std::to_string(opcode_), reply);
  const std::string most = std::to_string(maxMessage_ / 1024) + " KiB";
  if (IsControl(opcode_)) {
    if (!fin_) return Fail(kWsProtocolError, "a control frame cannot be fragmented", reply);
    if (length_ > 125) return Fail(kWsProtocolError, "a control frame carries at most 125 bytes", reply);
    // Control frames may arrive between the pieces of a message. They have their own buffer and
    // leave the message's state alone, so a ping in the middle does not disturb the text.
    control_.clear();
  } else {
    const bool continuation = opcode_ == static_cast<std::uint8_t>(WsOpcode::Continuation);
    if (continuation && !inMessage_)
      return Fail(kWsProtocolError, "a continuation frame with no message to continue", reply);
    if (!continuation && inMessage_) return Fail(kWsProtocolError, "a new message before the last one ended", reply);
    // The 64-bit length is compared before it is narrowed and added, so a huge one cannot wrap the
    // sum below.
    if (length_ > maxMessage_) return Fail(kWsMessageTooBig, "a frame is longer than " + most, reply);
    // A continuation keeps the kind, text and byte count of the message it belongs to; only a
    // first frame resets them.
    if (!continuation) {
      inMessage_ = true;
      textMessage_ = opcode_ == static_cast<std::uint8_t>(WsOpcode::Text);
      text_.clear();
      messageBytes_ = 0;
    }
    messageBytes_ += static_cast<std::size_t>(length_);
    if (messageBytes_ > maxMessage_) return Fail(kWsMessageTooBig, "a message is longer than " + most, reply);
  }
  stage_ = Stage::Payload;
  // An empty payload brings no bytes for Feed to count, so the frame is ended here.
  if (length_ == 0) FrameEnded(reply);
}

void WebSocketReader::FrameEnded(std::string& reply) {
  stage_ = Stage::Header;
  switch (static_cast<WsOpcode>(opcode_)) {
    // A pong has to carry the ping's payload back unchanged.
    case WsOpcode::Ping: AppendWebSocketFrame(reply, WsOpcode::Pong, control_); return;
    case WsOpcode::Pong: return;
    case WsOpcode::Close: {
      if (control_.empty()) {
        // A close without a code is answered with the normal one.
        AppendWebSocketFrame(reply, WsOpcode::Close, ClosePayload(kWsNormalClosure, {}));
        ended_ = true;
        closeCode_ = kWsNormalClosure;
        return;
      }
      // A single byte cannot hold a code, so it is an error, unlike an empty payload.
      if (control_.size() < 2) return Fail(kWsProtocolError, "a close frame's code has two bytes", reply);
      const int code = static_cast<std::uint8_t>(control_[0]) << 8 | static_cast<std::uint8_t>(control_[1]);
      if (!IsValidCloseCode(code)) return Fail(kWsProtocolError, "invalid close code " + std::to_string(code), reply);
      if (!IsUtf8(std::string_view(control_).substr(2)))
        return Fail(kWsInvalidData, "a close frame's reason is not UTF-8", reply);
      // The close is answered with the same code and reason.
      AppendWebSocketFrame(reply, WsOpcode::Close, control_);
      ended_ = true;
      closeCode_ = code;
      return;
    }
    case WsOpcode::Continuation:
    case WsOpcode::Text:
    case WsOpcode::Binary:
      // Text is checked only when the last piece is in, as one character's bytes may be split
      // between two frames.
      if (!fin_) return;
      inMessage_ = false;
      if (textMessage_ && !IsUtf8(text_)) return Fail(kWsInvalidData, "a text message is not UTF-8", reply);
      text_.clear();
      return;
  }
}

// The close frame is only queued in `reply`; ended_ then stops Feed, so nothing after the faulty
// frame is read.
void WebSocketReader::Fail(int code, std::string_view reason, std::string& reply) {
  AppendWebSocketFrame(reply, WsOpcode::Close, ClosePayload(code, reason));
  ended_ = true;
  closeCode_ = code;
}

}  // namespace vantor::api
