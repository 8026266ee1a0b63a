// The event stream's WebSocket over real sockets, with a client that writes its frames by
// hand: pings are answered, a close is answered and ends the connection, and a frame that
// breaks the protocol (unmasked, too long) closes it with its code; meanwhile the listener
// gets its events as any other.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTcpSocket>
#include <string>
#include <vector>

#include "api/event_stream.h"
#include "api/websocket.h"
#include "api_site.h"
#include "support/event_loop.h"

namespace vantor::test {
namespace {

using api::WsOpcode;

// A client's frame: masked unless told otherwise.
QByteArray ClientFrame(WsOpcode op, const QByteArray& payload, bool fin = true, bool masked = true) {
  QByteArray out;
  out += static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(op));
  const qsizetype n = payload.size();
  const int mask = masked ? 0x80 : 0;
  if (n < 126) {
    out += static_cast<char>(mask | static_cast<int>(n));
  } else {
    out += static_cast<char>(mask | 126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  if (!masked) return out + payload;
  const QByteArray key("\x11\x22\x33\x44", 4);
  out += key;
  for (qsizetype i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
  return out;
}

struct ServerFrame {
  int opcode = 0;
  QByteArray payload;
  int closeCode() const {
    return payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1]))
                               : 0;
  }
};

// A listener whose frames are written by hand; it keeps every frame the server sends.
class HandClient {
 public:
  explicit HandClient(ApiSite& site, const QByteArray& afterHandshake = {}) {
    socket_.connectToHost(QString::fromStdString(site.address), site.apiPort());
    PumpUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; });
    socket_.write("GET /api/v1/events?types=point HTTP/1.1\r\nHost: " + QByteArray::fromStdString(site.address) + ":" +
                  QByteArray::number(site.apiPort()) +
                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
                  afterHandshake);
    PumpUntil([&] {
      Read();
      return head_.startsWith("HTTP/1.1 101 ");
    });
  }
  bool upgraded() const { return head_.startsWith("HTTP/1.1 101 "); }
  void Send(const QByteArray& bytes) { socket_.write(bytes); }
  // Waits for the n-th frame from the server.
  bool WaitFrames(std::size_t n, int ms = 3000) {
    return PumpUntil(
        [&] {
          Read();
          return frames_.size() >= n;
        },
        ms);
  }
  bool WaitClosed(int ms = 3000) {
    return PumpUntil(
        [&] {
          Read();
          return socket_.state() == QAbstractSocket::UnconnectedState;
        },
        ms);
  }
  const std::vector<ServerFrame>& frames() const { return frames_; }

 private:
  void Read() {
    in_ += socket_.readAll();
    if (head_.isEmpty()) {
      const qsizetype end = in_.indexOf("\r\n\r\n");
      if (end < 0) return;
      head_ = in_.left(end + 4);
      in_.remove(0, end + 4);
    }
    while (in_.size() >= 2) {
      const auto b1 = static_cast<unsigned char>(in_[1]);
      qsizetype at = 2, n = b1 & 0x7F;
      if (n == 126) {
        if (in_.size() < 4) return;
        n = static_cast<unsigned char>(in_[2]) << 8 | static_cast<unsigned char>(in_[3]);
        at = 4;
      }
      if ((b1 & 0x80) != 0 || in_.size() < at + n) return;  // a server never masks
      frames_.push_back({static_cast<unsigned char>(in_[0]) & 0x0F, in_.mid(at, n)});
      in_.remove(0, at + n);
    }
  }

  QTcpSocket socket_;
  QByteArray head_;
  QByteArray in_;
  std::vector<ServerFrame> frames_;
};

TEST(ApiWebSocket, APingIsAnsweredAndACloseIsAnsweredAndEndsTheConnection) {
  ApiSite site;
  HandClient c(site, ClientFrame(WsOpcode::Ping, "early"));  // pipelined behind the handshake
  ASSERT_TRUE(c.upgraded());
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 1; }));
  ASSERT_TRUE(c.WaitFrames(1));
  EXPECT_EQ(c.frames()[0].opcode, 0xA);
  EXPECT_EQ(c.frames()[0].payload, "early");
  // A message in pieces with a ping between: the ping is answered, the listener stays.
  c.Send(ClientFrame(WsOpcode::Text, "ab", false) + ClientFrame(WsOpcode::Ping, "p") +
         ClientFrame(WsOpcode::Continuation, "cd"));
  ASSERT_TRUE(c.WaitFrames(2));
  EXPECT_EQ(c.frames()[1].payload, "p");
  site.emu().sim().LiftNozzle(1, 1);
  ASSERT_TRUE(c.WaitFrames(3));
  EXPECT_EQ(c.frames()[2].opcode, 0x1);
  EXPECT_EQ(QJsonDocument::fromJson(c.frames()[2].payload).object()["type"], "point");
  c.Send(ClientFrame(WsOpcode::Close, QByteArray("\x03\xe8") + "bye"));
  ASSERT_TRUE(c.WaitFrames(4));
  EXPECT_EQ(c.frames()[3].opcode, 0x8);
  EXPECT_EQ(c.frames()[3].payload, QByteArray("\x03\xe8") + "bye");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 0; }));
  EXPECT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 0; }));
}

struct BreachCase {
  const char* name;
  QByteArray frames;
  int code;
};

class ApiWebSocketBreach : public ::testing::TestWithParam<BreachCase> {};

// A frame that breaks the protocol closes the connection with its code; the stream goes
// on for the others.
TEST_P(ApiWebSocketBreach, ClosesWithItsCode) {
  ApiSite site;
  EventListener other(site, "?types=point");
  HandClient c(site);
  ASSERT_TRUE(c.upgraded());
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 2; }));
  c.Send(GetParam().frames);
  ASSERT_TRUE(c.WaitFrames(1));
  EXPECT_EQ(c.frames().back().opcode, 0x8);
  EXPECT_EQ(c.frames().back().closeCode(), GetParam().code) << c.frames().back().payload.toStdString();
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 1; }));
  site.emu().sim().LiftNozzle(1, 1);
  EXPECT_TRUE(PumpUntil([&] { return other.OfType("point").size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ApiWebSocketBreach,
    ::testing::Values(BreachCase{"AnUnmaskedTextFrame", ClientFrame(WsOpcode::Text, "hello", true, false), 1002},
                      BreachCase{"AnUnmaskedClose", ClientFrame(WsOpcode::Close, "\x03\xe8", true, false), 1002},
                      BreachCase{"AMessageLongerThan64KiB",
                                 ClientFrame(WsOpcode::Text, QByteArray(40000, 'a'), false) +
                                     ClientFrame(WsOpcode::Continuation, QByteArray(40000, 'b')),
                                 1009},
                      BreachCase{"TextThatIsNotUtf8", ClientFrame(WsOpcode::Text, "\xff\xfe"), 1007}),
    [](const ::testing::TestParamInfo<BreachCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vantor::test
