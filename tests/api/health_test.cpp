// GET /api/v1/health and GET /metrics over real HTTP: what a load balancer, a container
// health check and a Prometheus scrape see.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTcpServer>
#include <filesystem>

#include "api/event_stream.h"
#include "api_site.h"
#include "protocol/protocol_server.h"
#include "support/event_loop.h"
#include "support/test_emulator.h"

namespace vantor::test {
namespace {

QJsonObject Healthy() {
  return QJsonObject{{"status", "ok"},
                     {"channels", QJsonObject{{"1", "listening"}, {"2", "listening"}, {"5", "listening"}}},
                     {"api", "listening"},
                     {"dataDir", "writable"},
                     {"version", VANTOR_VERSION}};
}

// The answer without its uptime, which moves.
QJsonObject WithoutUptime(QJsonObject o) {
  EXPECT_TRUE(o["uptimeS"].isDouble()) << QJsonDocument(o).toJson().toStdString();
  o.remove("uptimeS");
  return o;
}

// Makes a folder read-only as the program would find it: a read-only bind mount in a
// mount namespace of this process's own when it runs as root (root writes through
// permissions), its permissions otherwise. Undone by the destructor.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& dir) : dir_(dir) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(dir.c_str(), 0555) == 0;
      return;
    }
    ok_ = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
          ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    mounted_ = ok_;
  }
  ~ReadOnlyFolder() {
    if (mounted_) ::umount(dir_.c_str());
    if (::geteuid() != 0) ::chmod(dir_.c_str(), 0755);
  }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
  bool mounted_ = false;
};

TEST(ApiHealth, AnswersWithoutTheTokenAndNamesEveryPart) {
  ApiSite site("127.0.0.1", "s3cret");
  const HttpAnswer a = Http("127.0.0.1", site.apiPort(), "GET", "/api/v1/health");
  ASSERT_EQ(a.status, 200) << a.body.toStdString();
  EXPECT_EQ(WithoutUptime(a.json()), Healthy());
  // The Origin rule still holds; every other route still wants the token.
  EXPECT_EQ(Http("127.0.0.1", site.apiPort(), "GET", "/api/v1/health", {}, {{"Origin", "http://evil.example"}}).status,
            403);
  EXPECT_EQ(Http("127.0.0.1", site.apiPort(), "GET", "/metrics").status, 401);
  EXPECT_EQ(Http("127.0.0.1", site.apiPort(), "GET", "/api/v1/forecourt").status, 401);
}

TEST(ApiHealth, IsUnavailableWhileAChannelCannotListenOrTheDataFolderCannotBeWritten) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  // Channel 1 listens on basePort + 1, which another program holds.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress("127.0.0.1"), 0));
  emulator::EmulatorOptions options = TestEmulatorOptions(data.string(), dir.dir());
  options.listenAddress = "127.0.0.1";
  options.basePort = static_cast<std::uint16_t>(taken.serverPort() - 1);
  app::Site site(options);
  emulator::Emulator& emu = site.emulator();
  emu.Start();
  api::ApiOptions apiOptions;
  apiOptions.port = 0;
  api::ApiServer api(emu, site.ForApi(), apiOptions);
  ASSERT_TRUE(api.Listen());

  HttpAnswer a = Http("127.0.0.1", api.port(), "GET", "/api/v1/health");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.json()["status"], "failing");
  EXPECT_EQ(a.json()["channels"].toObject()["1"], "not listening: Address already in use");
  EXPECT_EQ(a.json()["dataDir"], "writable");

  {
    ReadOnlyFolder readOnly(data);
    ASSERT_TRUE(readOnly.ok()) << "cannot make " << data << " read-only here";
    a = Http("127.0.0.1", api.port(), "GET", "/api/v1/health");
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.json()["dataDir"], "not writable");
  }
  std::filesystem::remove_all(data);
  a = Http("127.0.0.1", api.port(), "GET", "/api/v1/health");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.json()["dataDir"], "missing");
  emu.Close();
}

// A recreation runs on the one thread from start to end, so no HTTP request is answered
// meanwhile; the route's answer is taken from inside it (at the beep between the old
// server's end and the new one's start), as a request would get it were the recreation to
// span more than one event.
TEST(ApiHealth, IsUnavailableDuringARecreation) {
  ApiSite site;
  api::ApiResponse during;
  QObject::connect(&site.emu(), &emulator::Emulator::beep, [&] {
    during = site.api().Handle(api::ApiRequest{"GET", "/api/v1/health", {}, {}, 0, 0});
  });
  EXPECT_EQ(site.Post("/api/v1/reset", "{}").status, 200);
  EXPECT_EQ(during.status, 503);
  EXPECT_EQ(during.body["status"], "recreating");
  EXPECT_EQ(during.body["channels"].toObject()["1"], "closed");
  EXPECT_EQ(site.Get("/api/v1/health").status, 200);
}

// The value of one sample of a scrape ("name{labels}"), -1 when it is not there.
double Sample(const QByteArray& scrape, const QByteArray& series) {
  for (const QByteArray& line : scrape.split('\n'))
    if (line.startsWith(series + ' ')) return line.mid(series.size() + 1).toDouble();
  return -1;
}

TEST(ApiMetrics, CountFramesFaultActionsAndListenersAcrossARecreation) {
  ApiSite site;
  auto pos = site.LogOn();
  ASSERT_EQ(site.Post("/api/v1/faults", R"({"kind": "drop", "channel": 2, "every": 1})").status, 201);
  // Read and answered; the seven frames of the answer (reply, configuration, five
  // statuses) still count as sent, and the fault acts on each of them.
  pos->SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(PumpUntil([&] {
    return site.Get("/api/v1/faults").json()["faults"].toArray()[0].toObject()["acted"].toInt() == 7;
  })) << "the logon is handled";
  EventListener listener(site, "?types=sale");
  ASSERT_EQ(site.Post("/api/v1/reset", "{}").status, 200);

  const HttpAnswer a = site.Get("/metrics");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.head.toLower().contains("content-type: text/plain; version=0.0.4")) << a.head.toStdString();
  const QByteArray& m = a.body;
  EXPECT_EQ(Sample(m, R"(vantor_frames_received_total{channel="2",message="Logon"})"), 2) << m.toStdString();
  EXPECT_EQ(Sample(m, R"(vantor_frames_sent_total{channel="2",message="LogonReply"})"), 2);
  EXPECT_EQ(Sample(m, R"(vantor_frames_sent_total{channel="2",message="ConfigMessage"})"), 2);
  EXPECT_EQ(Sample(m, R"(vantor_frames_sent_total{channel="2",message="FpStatusMessage"})"), 10);
  EXPECT_EQ(Sample(m, R"(vantor_fault_actions_total{kind="drop"})"), 7);
  EXPECT_EQ(Sample(m, R"(vantor_faults_active{kind="drop"})"), 1);
  EXPECT_EQ(Sample(m, R"(vantor_pos_connections_accepted_total{channel="2"})"), 1);
  EXPECT_EQ(Sample(m, R"(vantor_pos_connections{channel="2"})"), 0) << "closed by the reset";
  EXPECT_EQ(Sample(m, "vantor_event_stream_listeners"), 1);
  EXPECT_GT(Sample(m, "vantor_traffic_log_written_bytes_total"), 0);
  // The reset's pause is none in tests, but the recreation still blocked the loop once.
  EXPECT_GE(Sample(m, "vantor_event_loop_lag_max_seconds"), 0);
}

}  // namespace
}  // namespace vantor::test
