#pragma once
// The WebSocket protocol (RFC 6455) on the server's side, as pure functions of bytes: the
// answer to an opening handshake, the frames a server sends, and a reader of what a client
// sends that keeps every bound and says what the server sends back (a pong for a ping, a
// close for a close, a close with the reason for a frame that breaks the protocol).
#include <QByteArray>
#include <QDateTime>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/http_answer.h"
#include "api/http_request.h"

namespace vantor::api {

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes.
inline constexpr int kWsNormalClosure = 1000;
inline constexpr int kWsProtocolError = 1002;
inline constexpr int kWsInvalidData = 1007;
inline constexpr int kWsMessageTooBig = 1009;

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key: SHA-1 of the key and the
// protocol's GUID, in base64.
QByteArray WebSocketAccept(const QByteArray& key);

// The answer to an opening handshake whose request has passed the API's rules.
struct Handshake {
  bool accepted = false;
  QByteArray answer;   // accepted: the bytes of the 101 that switches the connection
  HttpAnswer refusal;  // otherwise: the 400 that names what is wrong
};
// `subprotocol` is selected when the client offers it in Sec-WebSocket-Protocol; `now`
// is the answer's Date.
Handshake AnswerHandshake(const HttpHead& head, const QByteArray& subprotocol, const QDateTime& now);

// A whole frame (FIN set, not masked, as a server sends it) carrying `payload`.
void AppendWebSocketFrame(std::string& out, WsOpcode opcode, std::string_view payload);
void AppendWebSocketTextFrame(std::string& out, std::string_view payload);
// The payload of a close frame: the code in two bytes, then the reason.
std::string ClosePayload(int code, std::string_view reason);

// Whether a close code may be sent in a close frame (1000 to 1011 but 1004 to 1006, and
// the codes of applications, 3000 to 4999).
bool IsValidCloseCode(int code);

// Reads the frames a client sends, as they come, within bounds: a frame or message of at
// most `maxMessage` bytes, every frame masked. What the client says (text and binary
// messages) is read and let go; what the protocol asks of the server is appended to the
// reply: a pong for each ping, the close frame that answers a close, and for a frame that
// breaks the protocol a close frame with its code and reason. After a close either way
// the stream has ended: nothing more is read, and the connection ends once the reply has
// left.
class WebSocketReader {
 public:
  explicit WebSocketReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

  // Takes bytes from the front of data and returns how many it took: all of them unless
  // the stream ends among them.
  std::size_t Feed(const char* data, std::size_t size, std::string& reply);

  bool ended() const { return ended_; }
  // The code of the close that ended the stream: the client's, or the server's for a
  // frame that broke the protocol (0 while it goes on).
  int closeCode() const { return closeCode_; }

 private:
  enum class Stage { Header, Payload };
  // The header is whole: its checks, then its payload is read.
  void HeaderEnded(std::string& reply);
  void FrameEnded(std::string& reply);
  void Fail(int code, std::string_view reason, std::string& reply);
  // The length of the header once its first two bytes are in (2, 4 or 10, with the 4 of
  // the mask when masked).
  std::size_t HeaderLength() const;

  std::size_t maxMessage_;
  Stage stage_ = Stage::Header;
  std::string header_;
  std::uint8_t opcode_ = 0;
  bool fin_ = false;
  std::uint64_t length_ = 0;
  std::uint64_t read_ = 0;  // bytes of this frame's payload read
  std::uint8_t mask_[4] = {};
  std::string control_;           // the payload of a control frame
  bool inMessage_ = false;        // a fragmented message goes on
  bool textMessage_ = false;      // the message going on is text
  std::string text_;              // the text message so far (checked as UTF-8 at its end)
  std::size_t messageBytes_ = 0;  // bytes of the message going on
  bool ended_ = false;
  int closeCode_ = 0;
};

}  // namespace vantor::api
