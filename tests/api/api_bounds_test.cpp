// What a client of the control API can hold, and how the API speaks HTTP, over real
// sockets: bodies bounded as they arrive (declared, chunked, on a kept-alive connection),
// access decided from the head before the body, requests that must arrive in time, a
// bounded number of connections and of listeners, the Host rule, HEAD, 405 and the
// headers of every answer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <QTcpSocket>
#include <QWebSocket>
#include <algorithm>
#include <array>
#include <filesystem>

#include "api/event_stream.h"
#include "api/http_front.h"
#include "api_site.h"
#include "support/event_loop.h"
#include "wire/frame_codec.h"
#include "support/child_process.h"

namespace vantor::test {
namespace {

QByteArray Get(const QByteArray& path, const QByteArray& host, const QByteArray& extra = {}) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

QByteArray Upgrade(const QByteArray& host, const QByteArray& extra = {}) {
  return Get("/api/v1/events?types=point", host,
             "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                 extra);
}

QByteArray Header(const HttpAnswer& a, const QByteArray& name) {
  for (const QByteArray& line : a.head.split('\n'))
    if (line.toLower().startsWith(name.toLower() + ":")) return line.mid(name.size() + 1).trimmed();
  return {};
}

TEST(ApiBodies, AChunkedBodyPastTheLimitIs413AndTheConnectionEndsAsSoonAsItPasses) {
  ApiSite site("127.0.0.1", "s3cret");
  RawClient c(site, site.apiPort());
  c.Send("PUT /api/v1/speed HTTP/1.1\r\nHost: " + c.host() +
         "\r\nAuthorization: Bearer s3cret\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
  const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, ' ') + "\r\n";
  const qint64 sent = c.SendWhileOpen(chunk, 64 * chunk.size());  // 4 MiB if nothing stopped it
  const auto answers = c.WaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 413);
  EXPECT_EQ(answers[0].json()["error"], "a request body has at most 1 MiB");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_LT(sent, 3 * (1 << 20)) << "the body was read on after its limit";
  EXPECT_EQ(site.emu().sim().Speed(), 1);
}

// A body up to the limit is read whole, however it comes: declared or in chunks, far
// more than a socket buffer at a time.
TEST(ApiBodies, ABodyOfTheWholeMebibyteIsReadAndActedOn) {
  ApiSite site;
  const QByteArray body = R"({"speed": 7)" + QByteArray((1 << 20) - 12, ' ') + "}";
  ASSERT_EQ(body.size(), 1 << 20);
  RawClient c(site, site.apiPort());
  const QByteArray put = "PUT /api/v1/speed HTTP/1.1\r\nHost: " + c.host() + "\r\nContent-Type: application/json\r\n";
  c.Send(put + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
  ASSERT_EQ(c.WaitAnswers(1, 10000).at(0).status, 200);
  EXPECT_EQ(site.emu().sim().Speed(), 7);
  QByteArray chunks;
  for (qsizetype at = 0; at < body.size(); at += 100000)
    chunks +=
        QByteArray::number(std::min<qsizetype>(100000, body.size() - at), 16) + "\r\n" + body.mid(at, 100000) + "\r\n";
  c.Send(put + "Transfer-Encoding: chunked\r\n\r\n" + chunks.replace(R"("speed": 7)", R"("speed": 8)") + "0\r\n\r\n");
  ASSERT_EQ(c.WaitAnswers(2, 10000).size(), 2u);
  EXPECT_EQ(c.WaitAnswers(2).at(1).status, 200);
  EXPECT_EQ(site.emu().sim().Speed(), 8);
}

// Access is decided from the head: without the token, or with a foreign Origin or Host,
// the answer comes before a byte of the body is sent.
TEST(ApiBodies, AccessIsDecidedBeforeTheBodyIsRead) {
  ApiSite site("127.0.0.1", "s3cret");
  struct Case {
    QByteArray headers;
    int status;
  };
  const QByteArray json = "Content-Type: application/json\r\n";
  for (const Case& k :
       {Case{json, 401}, Case{json + "Authorization: Bearer s3cret\r\nOrigin: http://example.com\r\n", 403},
        Case{"Authorization: Bearer s3cret\r\nContent-Type: text/plain\r\n", 415}}) {
    for (const QByteArray& length :
         {QByteArray("Content-Length: 900000\r\n"), QByteArray("Transfer-Encoding: chunked\r\n")}) {
      RawClient c(site, site.apiPort());
      c.Send("POST /api/v1/points/1/lift HTTP/1.1\r\nHost: " + c.host() + "\r\n" + k.headers + length + "\r\n");
      const auto answers = c.WaitAnswers(1);
      ASSERT_EQ(answers.size(), 1u) << k.headers.toStdString();
      EXPECT_EQ(answers[0].status, k.status) << k.headers.toStdString();
      EXPECT_TRUE(c.WaitClosed());
    }
  }
  // The same head with the token and a small body goes through.
  RawClient ok(site, site.apiPort());
  ok.Send("POST /api/v1/points/1/lift HTTP/1.1\r\nHost: " + ok.host() + "\r\n" + json +
          "Authorization: Bearer s3cret\r\nExpect: 100-continue\r\nContent-Length: 13\r\n\r\n");
  ASSERT_EQ(ok.WaitAnswers(1).at(0).status, 100);
  ok.Send(R"({"nozzle": 1})");
  EXPECT_EQ(ok.WaitAnswers(2).at(1).status, 200);
  EXPECT_EQ(site.Get("/api/v1/points/1").json()["state"], "Calling");
}

// Every request of a kept-alive connection is read by the same rules as the first.
TEST(ApiBodies, TheSecondRequestOfAKeptAliveConnectionIsBoundedAsTheFirst) {
  ApiSite site;
  for (const QByteArray& second :
       {QByteArray("Content-Length: 2000000\r\n\r\n"),
        "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + QByteArray(0x100000, ' ') + "\r\n1\r\n "}) {
    RawClient c(site, site.apiPort());
    c.Send(Get("/api/v1/speed", c.host()));
    ASSERT_EQ(c.WaitAnswers(1).at(0).status, 200);
    EXPECT_FALSE(c.Closed());
    c.Send("PUT /api/v1/speed HTTP/1.1\r\nHost: " + c.host() + "\r\nContent-Type: application/json\r\n" + second);
    const auto answers = c.WaitAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].status, 413);
    EXPECT_TRUE(c.WaitClosed());
  }
}

TEST(ApiManners, RequestsOfAKeptAliveConnectionAreAnsweredInOrderAndAnUpgradeOnItOnce) {
  ApiSite site;
  RawClient c(site, site.apiPort());
  // Two requests in one write, then HEAD: three answers in order.
  c.Send(Get("/api/v1/speed", c.host()) + Get("/api/v1/points/9", c.host()) +
         "HEAD /api/v1/speed HTTP/1.1\r\nHost: " + c.host() + "\r\n\r\n");
  auto answers = c.WaitAnswers(3, kWaitMs, {2});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].status, 200);
  EXPECT_EQ(answers[1].status, 404);
  EXPECT_EQ(answers[2].status, 200);
  EXPECT_TRUE(answers[2].body.isEmpty());
  EXPECT_EQ(Header(answers[2], "Content-Length").toInt(), answers[0].body.size());
  // An upgrade as the next request: one answer, and a listener.
  c.Send(Upgrade(c.host()));
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 1; }));
  PumpFor(200);
  answers = c.WaitAnswers(4, kWaitMs, {2});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[3].status, 101);
  EXPECT_FALSE(c.Closed());
}

struct MannerCase {
  const char* name;
  QByteArray method;
  QByteArray path;
  int status;
  QByteArray allow;        // the Allow header of a 405
  QByteArray contentType;  // starts so
};

class ApiMannerTable : public ::testing::TestWithParam<MannerCase> {};

TEST_P(ApiMannerTable, StatusAndHeaders) {
  const MannerCase& k = GetParam();
  ApiSite site;
  RawClient c(site, site.apiPort());
  const bool body = k.method == "PUT" || k.method == "POST";
  c.Send(k.method + " " + k.path + " HTTP/1.1\r\nHost: " + c.host() + "\r\n" +
         (body ? "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" : "\r\n"));
  const auto answers =
      c.WaitAnswers(1, kWaitMs, k.method == "HEAD" ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
  ASSERT_EQ(answers.size(), 1u);
  const HttpAnswer& a = answers[0];
  EXPECT_EQ(a.status, k.status) << a.body.toStdString();
  EXPECT_EQ(Header(a, "Allow"), k.allow);
  EXPECT_TRUE(Header(a, "Content-Type").startsWith(k.contentType)) << a.head.toStdString();
  EXPECT_EQ(Header(a, "X-Content-Type-Options"), "nosniff");
  if (k.contentType == "application/json") {
    EXPECT_EQ(Header(a, "Cache-Control"), "no-store");
  }
  if (k.method == "HEAD") {
    EXPECT_TRUE(a.body.isEmpty());
    EXPECT_GT(Header(a, "Content-Length").toInt(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApiMannerTable,
    ::testing::Values(MannerCase{"HeadOfARoute", "HEAD", "/api/v1/forecourt", 200, {}, "application/json"},
                      MannerCase{"HeadOfAPoint", "HEAD", "/api/v1/points/1", 200, {}, "application/json"},
                      MannerCase{"HeadOfThePage", "HEAD", "/", 200, {}, "text/html"},
                      MannerCase{"PutOnAReadOnlyRoute", "PUT", "/api/v1/forecourt", 405, "GET, HEAD",
                                 "application/json"},
                      MannerCase{"DeleteOnSpeed", "DELETE", "/api/v1/speed", 405, "GET, HEAD, PUT", "application/json"},
                      MannerCase{"PostOnAPoint", "POST", "/api/v1/points/1", 405, "GET, HEAD", "application/json"},
                      MannerCase{"GetOnAGesture", "GET", "/api/v1/points/1/lift", 405, "POST", "application/json"},
                      MannerCase{"ErrorsToo", "GET", "/api/v1/nothing", 404, {}, "application/json"},
                      MannerCase{"Success", "GET", "/api/v1/speed", 200, {}, "application/json"}),
    [](const ::testing::TestParamInfo<MannerCase>& p) { return std::string(p.param.name); });

TEST(ApiHost, OnlyTheApisOwnHostIsServedOverHttpAndWebSocket) {
  ApiSite site;
  const QByteArray port = QByteArray::number(site.apiPort());
  struct Case {
    QByteArray host;
    int status;
  };
  // The port is not looked at: a container's mapping shows the API on another.
  for (const Case& k : {Case{"evil.example:" + port, 403}, Case{"127.0.0.2:" + port, 403}, Case{"127.0.0.1:1", 200},
                        Case{"127.0.0.1", 200}, Case{"localhost:" + port, 200}, Case{"[::1]:" + port, 200}}) {
    for (const QByteArray& path : {QByteArray("/api/v1/config"), QByteArray("/")}) {
      RawClient c(site, site.apiPort());
      c.Send(Get(path, k.host));
      const auto answers = c.WaitAnswers(1);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, k.status) << k.host.toStdString() << " " << path.toStdString();
    }
    RawClient ws(site, site.apiPort());
    ws.Send(Upgrade(k.host));
    EXPECT_EQ(ws.WaitAnswers(1).at(0).status, k.status == 200 ? 101 : k.status) << k.host.toStdString();
  }
  RawClient none(site, site.apiPort());
  none.Send("GET /api/v1/config HTTP/1.1\r\n\r\n");
  EXPECT_EQ(none.WaitAnswers(1).at(0).status, 400);
}

// An upgrade the WebSocket handshake cannot take (it has no Sec-WebSocket-Key) still gets
// an answer.
TEST(ApiHost, AnUpgradeWithoutItsKeyIsAnswered) {
  ApiSite site;
  RawClient c(site, site.apiPort());
  c.Send(Get("/api/v1/events", c.host(), "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"));
  const auto answers = c.WaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 400);
}

// Bound to an IPv6 address, the API listens there (and there only); "localhost" is
// 127.0.0.1; a bind that is no address is refused with the reason.
TEST(ApiListen, OnAnIPv6AddressOnLocalhostAndNotOnANonAddress) {
  ApiSite site;
  api::ApiOptions options;
  options.port = 0;
  options.bind = "::1";
  api::ApiServer v6(site.emu(), site.site().ForApi(), options);
  if (!v6.Listen()) GTEST_SKIP() << "no IPv6 loopback here: " << v6.error().toStdString();
  const HttpAnswer a = Http("::1", v6.port(), "GET", "/api/v1/speed", {}, {{"Host", "[::1]:1"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(Http("127.0.0.1", v6.port(), "GET", "/api/v1/speed").status, 0) << "not on IPv4";
  options.bind = "localhost";
  api::ApiServer local(site.emu(), site.site().ForApi(), options);
  ASSERT_TRUE(local.Listen()) << local.error().toStdString();
  EXPECT_EQ(Http("127.0.0.1", local.port(), "GET", "/api/v1/speed").status, 200);
  options.bind = "127.1";
  api::ApiServer none(site.emu(), site.site().ForApi(), options);
  EXPECT_FALSE(none.Listen());
  EXPECT_EQ(none.error(), "'127.1' is not an address");
}

TEST(ApiTime, ARequestMustArriveWholeInTimeAndAnIdleConnectionEnds) {
  ApiSite site("127.0.0.1", {}, [](api::ApiOptions& o) { o.requestMs = 300; });
  RawClient slowHead(site, site.apiPort());
  slowHead.Send("GET /api/v1/speed HTTP/1.1\r\n");
  RawClient slowBody(site, site.apiPort());
  slowBody.Send("PUT /api/v1/speed HTTP/1.1\r\nHost: " + slowBody.host() +
                "\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n{");
  RawClient idle(site, site.apiPort());
  RawClient idleAfterOne(site, site.apiPort());
  idleAfterOne.Send(Get("/api/v1/speed", idleAfterOne.host()));
  for (RawClient* c : {&slowHead, &slowBody, &idle, &idleAfterOne}) EXPECT_TRUE(c->WaitClosed());
  EXPECT_EQ(slowHead.WaitAnswers(1).at(0).status, 408);
  EXPECT_EQ(slowBody.WaitAnswers(1).at(0).status, 408);
  EXPECT_TRUE(idle.WaitAnswers(1).empty());
  EXPECT_EQ(idleAfterOne.WaitAnswers(2).size(), 1u);
  EXPECT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 0; }));
  EXPECT_EQ(site.emu().sim().Speed(), 1);
}

TEST(ApiConnections, PastTheBoundANewConnectionIsRefusedAtOnce) {
  ApiSite site("127.0.0.1", {}, [](api::ApiOptions& o) { o.maxConnections = 4; });
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawClient>(site, site.apiPort()));
  ASSERT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 4; }));
  RawClient refused(site, site.apiPort());
  EXPECT_TRUE(refused.WaitClosed());
  const auto answers = refused.WaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503);
  EXPECT_EQ(site.api().connectionCount(), 4);
  held.pop_back();
  ASSERT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 3; }));
  EXPECT_EQ(site.Get("/api/v1/speed").status, 200);
}

// A listener that leaves gives its place back: with room for four connections, four
// listeners come and go one after the other, and a request after them is still served.
TEST(ApiConnections, AListenerThatLeavesGivesItsPlaceBack) {
  ApiSite site("127.0.0.1", {}, [](api::ApiOptions& o) { o.maxConnections = 4; });
  for (int i = 0; i < 4; ++i) {
    EventListener listener(site, "");
    listener.socket.close();
    ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 0; }));
  }
  EXPECT_TRUE(PumpUntil([&] { return site.api().connectionCount() == 0; }));
  EXPECT_EQ(site.Get("/api/v1/speed").status, 200);
}

// A listener whose client sent what is no WebSocket frame (a request right behind the
// upgrade, in the same write) and then reset its connection is a listener no more.
TEST(ApiConnections, AListenerThatSentNoFrameAndResetIsGone) {
  ApiSite site;
  RawClient c(site, site.apiPort());
  c.Send(Upgrade(c.host()) + Get("/api/v1/speed", c.host()));
  ASSERT_EQ(c.WaitAnswers(1).at(0).status, 101);
  // What follows the handshake is no masked frame: the stream may close at once (1002), and
  // the reset ends it in any case.
  const linger reset{1, 0};
  ::setsockopt(static_cast<int>(c.socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  c.socket().abort();
  EXPECT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 0; }, 10000));
}

TEST(ApiConnections, TheShareOfTheOpenFileLimitLeavesThreeQuartersToTheRest) {
  EXPECT_EQ(api::ConnectionsForFileLimit(1024), 256);
  EXPECT_EQ(api::ConnectionsForFileLimit(65536), 256);
  EXPECT_EQ(api::ConnectionsForFileLimit(256), 64);
  EXPECT_EQ(api::ConnectionsForFileLimit(8), 4);
}

TEST(ApiListeners, AtMostSixtyFourAndTheNextIsRefused) {
  ApiSite site;
  std::vector<std::unique_ptr<RawClient>> listeners;
  for (int i = 0; i < api::kMaxListeners; ++i) {
    listeners.push_back(std::make_unique<RawClient>(site, site.apiPort()));
    listeners.back()->Send(Upgrade(listeners.back()->host()));
  }
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == api::kMaxListeners; }, 10000));
  RawClient more(site, site.apiPort());
  more.Send(Upgrade(more.host()));
  const auto answers = more.WaitAnswers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 503);
  listeners.pop_back();
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == api::kMaxListeners - 1; }));
  RawClient again(site, site.apiPort());
  again.Send(Upgrade(again.host()));
  EXPECT_EQ(again.WaitAnswers(1).at(0).status, 101);
}

// Listeners that do not read, none of them past its own bound: together past the total
// bound, they are dropped, the one most behind first; one that reads stays.
TEST(ApiListeners, PastTheTotalBoundTheOnesMostBehindAreDropped) {
  ApiSite site;
  site.api().events().SetTotalBacklogBound(1 << 20);
  EventListener reader(site, "?types=frame");
  std::vector<std::unique_ptr<RawClient>> stuck;
  for (int i = 0; i < 3; ++i) {
    stuck.push_back(std::make_unique<RawClient>(site, site.apiPort(), false));
    stuck.back()->Send(Upgrade(stuck.back()->host()).replace("types=point", "types=frame"));
  }
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 4; }));
  int dropped = 0;
  QObject::connect(&site.api().events(), &api::EventStream::listenerDropped, [&] { ++dropped; });
  auto pos = site.Connect(1);
  const TData big = wire::EncodeFrame(TData(30000, 0x11));
  for (int i = 0; i < 400 && dropped < 3; ++i) {
    pos->SendRaw(big);
    PumpFor(5);
  }
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(site.api().events().ListenerCount(), 1);
  EXPECT_EQ(reader.socket.state(), QAbstractSocket::ConnectedState);
  EXPECT_TRUE(PumpUntil([&] { return !reader.OfType("frame").empty(); })) << "the reader is served";
}

// A burst of long events makes the outboxes take megabytes; once sent, they give them
// back, and once the listeners have gone the stream holds nothing for them at all.
TEST(ApiListeners, TheStreamGivesBackWhatABurstMadeItTakeAndEverythingWhenTheyGo) {
  ApiSite site("127.0.0.1", {}, {}, [](emulator::EmulatorOptions& o) { o.journalSize = 0; });
  std::vector<std::unique_ptr<EventListener>> listeners;
  for (const char* types : {"?types=frame", "?types=frame,point", "?types=frame"})
    listeners.push_back(std::make_unique<EventListener>(site, types));
  auto pos = site.Connect(1);
  const TData big = wire::EncodeFrame(TData(30000, 0x11));
  TData burst;
  for (int i = 0; i < 40; ++i) burst.insert(burst.end(), big.begin(), big.end());
  pos->SendRaw(burst);
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::all_of(listeners.begin(), listeners.end(),
                           [](const auto& l) { return l->OfType("frame").size() >= 80; });  // in and out
      },
      10000));
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().BufferedBytes() < (1u << 20); }))
      << site.api().events().BufferedBytes();
  listeners.clear();
  ASSERT_TRUE(PumpUntil([&] { return site.api().events().ListenerCount() == 0; }));
  EXPECT_EQ(site.api().events().BufferedBytes(), 0u);
  const QByteArray metrics = site.Get("/metrics").body;
  EXPECT_TRUE(metrics.contains("\nvantor_event_stream_buffer_bytes 0\n")) << metrics.toStdString();
}

// The real program under an open-file limit of 128: a flood of API connections that never
// finish their requests takes no more than its share, and a POS still connects and is
// served on every channel.
TEST(ApiProgram, AFloodOfApiConnectionsLeavesThePosChannelsTheirDescriptors) {
  TempDir home;
  ChildProcess program({VANTOR_PROGRAM, "--headless", "--listen", "127.0.0.11", "--api-bind", "127.0.0.11",
                        "--api-port", "5080", "--data-dir", (home.path() / "data").string()},
                       [] {
                         rlimit rl{128, 128};
                         ::setrlimit(RLIMIT_NOFILE, &rl);
                       });
  const auto apiAnswers = [] {
    const HttpAnswer a = Http("127.0.0.11", 5080, "GET", "/api/v1/speed");
    return a.status;
  };
  ASSERT_TRUE(PumpUntil([&] { return apiAnswers() == 200 || program.Ended(); }, 10000)) << "the API did not answer";
  std::vector<std::unique_ptr<QTcpSocket>> flood;
  for (int i = 0; i < 300; ++i) {
    flood.push_back(std::make_unique<QTcpSocket>());
    flood.back()->connectToHost("127.0.0.11", 5080);
  }
  PumpUntil(
      [&] {
        for (auto& s : flood)
          if (s->state() == QAbstractSocket::ConnectedState && s->property("sent").isNull()) {
            s->write("GET /api/v1/speed HTTP/1.1\r\n");  // and never the rest
            s->setProperty("sent", true);
          }
        return false;
      },
      1500);
  // What the program holds, not what the clients see: connections waiting in the
  // system's listen queue look connected to a client but take no descriptor of the
  // program, and how many wait there depends on how busy the machine is.
  const auto descriptorsHeld = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(program.pid()) + "/fd"))
      ++n;
    return n;
  };
  EXPECT_LE(descriptorsHeld(), 128u - 30u) << "descriptors left for 30 POS connections";
  std::vector<std::unique_ptr<PosClient>> pos;
  for (int i = 0; i < 30; ++i) {
    const std::uint16_t port = static_cast<std::uint16_t>(5000 + std::array{1, 2, 5}[static_cast<std::size_t>(i % 3)]);
    pos.push_back(std::make_unique<PosClient>(port, "127.0.0.11"));
  }
  for (std::size_t i = 0; i < pos.size(); i += 3) {
    pos[i]->SendBody(Bytes({0x01, 0x15, 0x00, 0x01}));
    EXPECT_EQ(Hex(pos[i]->NextBody()).substr(0, 5), "01 95") << "POS " << i;
  }
  EXPECT_LT(descriptorsHeld(), 128u);
  program.Kill(SIGTERM);
}

}  // namespace
}  // namespace vantor::test
