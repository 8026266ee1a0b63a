// The WebSocket protocol as the server side speaks it: the handshake's answer, and what the
// reader of a client's frames answers (a pong, a close, a close with the reason for a
// frame that breaks the protocol), whatever pieces the bytes arrive in.
#include <gtest/gtest.h>

#include <QDateTime>
#include <string>

#include "api/websocket.h"

namespace vantor::api {
namespace {

// A client's frame: masked (unless told otherwise), FIN set unless `fin` is false.
std::string Frame(WsOpcode op, const std::string& payload, bool fin = true, bool masked = true, int rsv = 0) {
  // Builds the frame by hand, apart from the code under test, so that the table can also hold
  // frames that break the protocol.
  std::string out;
  // The first byte packs FIN, the reserved bits and the opcode: a whole ping gives 0x80 | 0x9 =
  // 0x89, and `rsv` 0x40 sets the highest reserved bit. The opcode is not checked, which lets a
  // case send opcode 3.
  out += static_cast<char>((fin ? 0x80 : 0) | rsv | static_cast<int>(op));
  const std::size_t n = payload.size();
  const char mask = masked ? static_cast<char>(0x80) : 0;
  // Seven bits hold the length up to 125; 126 and 127 in that place say that a longer length field
  // follows. The mask flag shares this byte, so a masked "hi" has 0x82 here.
  if (n < 126) {
    out += static_cast<char>(mask | static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    // Two length bytes, high byte first: a payload of 126 bytes is written as 126, 0x00, 0x7E.
    out += static_cast<char>(mask | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    // Eight length bytes, high byte first. The 65536 bytes of k64K are one more than two bytes can
    // tell, so they come this way, while k64K.substr(1) still takes the branch above.
    out += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  // An unmasked frame has neither the flag nor the four key bytes, so the payload follows the
  // length at once.
  if (!masked) return out + payload;
  // A fixed key keeps the input the same on every run. The cast is needed because 0xFA does not
  // fit a signed char, and braces refuse a narrowing.
  const char key[4] = {0x37, static_cast<char>(0xFA), 0x21, 0x3D};
  out.append(key, 4);
  // Each byte is XORed with the key byte at its index modulo 4, the key starting afresh with each
  // frame: "hi" (0x68 0x69) becomes 0x5F 0x93. The reader undoes it with the same XOR.
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

// A server's frame, as the reply holds it.
std::string Server(WsOpcode op, const std::string& payload) {
  std::string out;
  // The expected bytes come from the program's own frame writer, so the table checks which frames
  // are answered and with what payload, not how a server's frame is laid out.
  AppendWebSocketFrame(out, op, payload);
  return out;
}

std::string Close(int code, const std::string& reason) { return Server(WsOpcode::Close, ClosePayload(code, reason)); }

// `reply` holds all the answers to `input` joined in order, empty when nothing is answered. `code`
// is 0 for as long as the reader has not ended.
struct ReaderCase {
  const char* name;
  std::string input;
  std::string reply;
  bool ended;
  int code;
};

class WebSocketReading : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(WebSocketReading, RepliesAndEndsAsTheProtocolAsks) {
  const ReaderCase& c = GetParam();
  // Whole, and one byte at a time: the same reply.
  for (const std::size_t piece : {c.input.size(), std::size_t{1}}) {
    // A new reader for each piece size, since one that has ended or is inside a message would
    // carry that state into the next round. The limit is the 64 KiB that the table's long messages
    // are measured against.
    WebSocketReader reader(64 * 1024);
    std::string reply;
    std::size_t at = 0;
    // Feed returns how many bytes it took, and the next call starts after them; it must take at
    // least one while the reader has not ended, or this loop never stops. It must also append to
    // `reply`, as a pong given early has to be there after later calls. The check of ended()
    // leaves bytes after a close unread.
    while (at < c.input.size() && !reader.ended())
      at += reader.Feed(c.input.data() + at, std::min(piece, c.input.size() - at), reply);
    EXPECT_EQ(reply, c.reply) << "pieces of " << piece;
    EXPECT_EQ(reader.ended(), c.ended) << "pieces of " << piece;
    EXPECT_EQ(reader.closeCode(), c.code) << "pieces of " << piece;
  }
}

// Exactly the reader's limit: 65535 + 1 bytes in two fragments pass, while 65536 + 1 bytes are
// refused with 1009, as one frame or as two.
const std::string k64K(64 * 1024, 'a');

// Cases that should leave the reader open often end with a ping: its pong shows that the frames
// before it were taken whole and reading went on. Bad inputs sit right at their limit: 126 bytes
// in a control frame, or a close payload of one byte. "\xc0\xaf" is an overlong form of '/', which
// a UTF-8 check has to refuse although its bits decode to a character.
INSTANTIATE_TEST_SUITE_P(
    Table, WebSocketReading,
    ::testing::Values(
        ReaderCase{"PingIsAnsweredWithItsPayload", Frame(WsOpcode::Ping, "hi"), Server(WsOpcode::Pong, "hi"), false, 0},
        ReaderCase{"PongIsLetGo", Frame(WsOpcode::Pong, "x"), "", false, 0},
        ReaderCase{"TextAndBinaryAreReadAndLetGo",
                   Frame(WsOpcode::Text, "hello") + Frame(WsOpcode::Binary, "\xff") + Frame(WsOpcode::Ping, ""),
                   Server(WsOpcode::Pong, ""), false, 0},
        ReaderCase{
            "AFragmentedMessageWithAPingBetween",
            Frame(WsOpcode::Text, "ab", false) + Frame(WsOpcode::Ping, "p") + Frame(WsOpcode::Continuation, "cd"),
            Server(WsOpcode::Pong, "p"), false, 0},
        ReaderCase{"AMessageOfTheWhole64KiB",
                   Frame(WsOpcode::Text, k64K.substr(1), false) + Frame(WsOpcode::Continuation, "a") +
                       Frame(WsOpcode::Ping, ""),
                   Server(WsOpcode::Pong, ""), false, 0},
        ReaderCase{"CloseIsAnsweredWithItsCodeAndReason", Frame(WsOpcode::Close, ClosePayload(1000, "bye")),
                   Close(1000, "bye"), true, 1000},
        ReaderCase{"CloseWithoutACodeIsAnsweredWithTheNormalOne", Frame(WsOpcode::Close, ""), Close(1000, ""), true,
                   1000},
        ReaderCase{"NothingIsReadAfterAClose", Frame(WsOpcode::Close, "") + Frame(WsOpcode::Ping, "p"), Close(1000, ""),
                   true, 1000},
        ReaderCase{"AnUnmaskedFrameIsAProtocolError", Frame(WsOpcode::Text, "hello", true, false),
                   Close(1002, "a client's frames must be masked"), true, 1002},
        ReaderCase{"AnUnmaskedPingIsNotAnswered", Frame(WsOpcode::Ping, "x", true, false),
                   Close(1002, "a client's frames must be masked"), true, 1002},
        ReaderCase{"ReservedBits", Frame(WsOpcode::Text, "x", true, true, 0x40),
                   Close(1002, "the reserved bits of a frame are set"), true, 1002},
        ReaderCase{"AnUnknownOpcode", Frame(static_cast<WsOpcode>(3), "x"), Close(1002, "unknown opcode 3"), true,
                   1002},
        ReaderCase{"AFragmentedControlFrame", Frame(WsOpcode::Ping, "x", false),
                   Close(1002, "a control frame cannot be fragmented"), true, 1002},
        ReaderCase{"AControlFrameTooLong", Frame(WsOpcode::Ping, std::string(126, 'x')),
                   Close(1002, "a control frame carries at most 125 bytes"), true, 1002},
        ReaderCase{"AContinuationOfNothing", Frame(WsOpcode::Continuation, "x"),
                   Close(1002, "a continuation frame with no message to continue"), true, 1002},
        ReaderCase{"ANewMessageInsideAnother", Frame(WsOpcode::Text, "a", false) + Frame(WsOpcode::Text, "b"),
                   Close(1002, "a new message before the last one ended"), true, 1002},
        ReaderCase{"AFrameTooLong", Frame(WsOpcode::Text, k64K + "a"), Close(1009, "a frame is longer than 64 KiB"),
                   true, 1009},
        ReaderCase{"AMessageTooLong", Frame(WsOpcode::Binary, k64K, false) + Frame(WsOpcode::Continuation, "a"),
                   Close(1009, "a message is longer than 64 KiB"), true, 1009},
        ReaderCase{"TextThatIsNotUtf8", Frame(WsOpcode::Text, "\xff\xfe"), Close(1007, "a text message is not UTF-8"),
                   true, 1007},
        ReaderCase{"ACloseCodeOfOneByte", Frame(WsOpcode::Close, "\x03"),
                   Close(1002, "a close frame's code has two bytes"), true, 1002},
        ReaderCase{"AnInvalidCloseCode", Frame(WsOpcode::Close, ClosePayload(1005, "")),
                   Close(1002, "invalid close code 1005"), true, 1002},
        ReaderCase{"ACloseReasonThatIsNotUtf8", Frame(WsOpcode::Close, ClosePayload(1000, "\xc0\xaf")),
                   Close(1007, "a close frame's reason is not UTF-8"), true, 1007}),
    [](const ::testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

TEST(WebSocketCloseCodes, AreThoseAPeerMaySend) {
  // The samples stand at the edges of the ranges: 1003 and 1007 pass with 1004 to 1006 refused
  // between them, 1011 passes and 1012 does not, and 3000 and 4999 pass where 2999 and 5000 do
  // not. 1005, 1006 and 1015 are reserved for local use and must not travel in a frame.
  for (int code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 4999})
    EXPECT_TRUE(IsValidCloseCode(code));
  for (int code : {0, 999, 1004, 1005, 1006, 1012, 1015, 2999, 5000}) EXPECT_FALSE(IsValidCloseCode(code));
}

HttpHead Upgrade(const QList<QPair<QByteArray, QByteArray>>& extra, const QByteArray& version = "HTTP/1.1") {
  // Holds only what the handshake cases share; Connection, the version and the key come from
  // `extra`, so a case can leave one out or spoil it. Header names are in lower case here and in
  // the cases.
  HttpHead head{"GET", "/api/v1/events", version, {{"host", "127.0.0.1:5080"}, {"upgrade", "websocket"}}};
  head.headers += extra;
  return head;
}

// The example of RFC 6455, section 1.3.
TEST(WebSocketHandshake, AnswersWithTheAcceptKeyAndTheSubprotocolOffered) {
  EXPECT_EQ(WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // A fixed UTC time lets the Date header be compared as text with the rest of the answer.
  const QDateTime at(QDate(2027, 1, 4), QTime(19, 36, 30), Qt::UTC);
  // Connection is a list here, so "Upgrade" has to be found among its items rather than as the
  // whole value.
  const QList<QPair<QByteArray, QByteArray>> good{{"connection", "keep-alive, Upgrade"},
                                                  {"sec-websocket-version", "13"},
                                                  {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  const Handshake plain = AnswerHandshake(Upgrade(good), "vantor.v1", at);
  ASSERT_TRUE(plain.accepted);
  // Compared whole, which fixes the order of the headers and the closing blank line, and shows
  // that no Sec-WebSocket-Protocol is sent when the client offered none.
  EXPECT_EQ(plain.answer.toStdString(),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: vantor\r\n"
            "Access-Control-Allow-Credentials: false\r\nAccess-Control-Allow-Methods: GET\r\n"
            "Access-Control-Allow-Headers: content-type\r\nAccess-Control-Allow-Origin: *\r\n"
            "Date: Mon, 04 Jan 2027 19:36:30 GMT\r\n\r\n");
  auto offered = good;
  offered.append(qMakePair(QByteArray("sec-websocket-protocol"), QByteArray("other, vantor.v1")));
  // The line breaks on both sides make this match a complete header line: the answer names the one
  // supported protocol and does not echo the list.
  EXPECT_TRUE(
      AnswerHandshake(Upgrade(offered), "vantor.v1", at).answer.contains("\r\nSec-WebSocket-Protocol: vantor.v1\r\n"));
  offered.last().second = "other, Vantor.V1";  // names are compared as written
  EXPECT_FALSE(AnswerHandshake(Upgrade(offered), "vantor.v1", at).answer.contains("Sec-WebSocket-Protocol"));
}

TEST(WebSocketHandshake, OneNotWellFormedIsRefusedWithTheReason) {
  const QDateTime at = QDateTime::currentDateTimeUtc();
  // Each case spoils one thing and keeps the rest good, so the reason given can only come from
  // that one.
  struct Case {
    const char* name;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray version;
    QString error;
  };
  // 24 base64 characters with two of padding decode to 18 - 2 = 16 bytes; "abcd" below is valid
  // base64 too, but decodes to 3.
  const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
  const QString wrongVersion = "the event stream speaks WebSocket version 13 (Sec-WebSocket-Version: 13)";
  const QString notUpgrade = "a WebSocket handshake is an HTTP/1.1 request with 'Connection: Upgrade'";
  const QString badKey = "Sec-WebSocket-Key must be 16 bytes in base64";
  for (const Case& c : {
           Case{"NoVersion", {{"connection", "Upgrade"}, {"sec-websocket-key", key}}, "HTTP/1.1", wrongVersion},
           Case{"Version8",
                {{"connection", "Upgrade"}, {"sec-websocket-version", "8"}, {"sec-websocket-key", key}},
                "HTTP/1.1",
                wrongVersion},
           Case{"Http10",
                {{"connection", "Upgrade"}, {"sec-websocket-version", "13"}, {"sec-websocket-key", key}},
                "HTTP/1.0",
                notUpgrade},
           Case{"NoConnectionUpgrade",
                {{"connection", "keep-alive"}, {"sec-websocket-version", "13"}, {"sec-websocket-key", key}},
                "HTTP/1.1",
                notUpgrade},
           Case{"NoKey", {{"connection", "Upgrade"}, {"sec-websocket-version", "13"}}, "HTTP/1.1", badKey},
           Case{"AKeyOfThreeBytes",
                {{"connection", "Upgrade"}, {"sec-websocket-version", "13"}, {"sec-websocket-key", "abcd"}},
                "HTTP/1.1",
                badKey},
       }) {
    const Handshake h = AnswerHandshake(Upgrade(c.headers, c.version), "vantor.v1", at);
    EXPECT_FALSE(h.accepted) << c.name;
    EXPECT_EQ(h.refusal.status, 400) << c.name;
    // Looks for the reason inside the body, so the text around it may change without breaking the
    // test.
    EXPECT_TRUE(h.refusal.body.contains(c.error.toUtf8())) << c.name << ": " << h.refusal.body.toStdString();
  }
}

}  // namespace
}  // namespace vantor::api
