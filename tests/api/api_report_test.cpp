// The journal read for a POS team over real sockets and real HTTP: the POS's protocol
// coverage, its reply latency in the metrics, a point's timeline as a sequence chart, and
// the journal as a capture file that tshark with the project's dissector reads, naming
// every frame as the journal does (the real program on the protocol's fixed ports).
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api_site.h"
#include "support/child_process.h"
#include "support/event_loop.h"
#include "support/private_network.h"
#include "support/program_site.h"
#include "support/temp_dir.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

// A point calls and the POS authorises it with a volume preset.
void AuthoriseACall(ApiSite& site, PosClient& pos, int fp) {
  ASSERT_EQ(site.Post(QString("/api/v1/points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
  ASSERT_TRUE(pos.WaitFrames(1));
  while (pos.pending()) pos.NextFrame();
  pos.SendBody(AuthoriseVolume(fp, 1000));
  ASSERT_TRUE(pos.WaitFrames(1));
  while (pos.pending()) pos.NextFrame();
}

bool HasRow(const QJsonArray& rows, const QString& key, const QString& value) {
  for (const QJsonValue& r : rows)
    if (r[key] == value) return true;
  return false;
}

TEST(ApiCoverage, TellsWhatThePosSentInWhichStatesAndWhatItNeverExercised) {
  ApiSite site;
  auto pos = site.LogOn();
  AuthoriseACall(site, *pos, 1);
  const HttpAnswer a = site.Get("/api/v1/coverage");
  ASSERT_EQ(a.status, 200) << a.body.toStdString();
  const QJsonObject c = a.json();
  const QJsonArray requests = c["requests"].toArray();
  ASSERT_TRUE(HasRow(requests, "name", "Logon"));
  bool authorised = false;
  for (const QJsonValue& r : requests)
    authorised |= r["name"] == "AuthorizeRequest" && r["subcode"] == 1 && r["points"] == QJsonArray{1};
  EXPECT_TRUE(authorised) << QJsonDocument(requests).toJson().toStdString();
  EXPECT_TRUE(HasRow(c["states"].toArray(), "state", "Calling"));
  EXPECT_TRUE(HasRow(c["broadcasts"].toArray(), "name", "FpStatusMessage"));
  EXPECT_TRUE(HasRow(c["never"]["requests"].toArray(), "name", "PrepayRequest"));
  EXPECT_TRUE(c["never"]["faults"].toArray().contains("cut"));
  EXPECT_EQ(c["clients"].toArray().size(), 1);
  // From a seq on: only what came since; and asked again, the same (read on, not again).
  const QJsonObject later = site.Get(QString("/api/v1/coverage?since=%1").arg(c["next"].toInteger())).json();
  EXPECT_TRUE(later["requests"].toArray().isEmpty());
  EXPECT_EQ(site.Get("/api/v1/coverage").json()["requests"], requests);
  // A journal forgotten is a coverage forgotten.
  site.Delete("/api/v1/journal");
  EXPECT_TRUE(site.Get("/api/v1/coverage").json()["requests"].toArray().isEmpty());
  EXPECT_EQ(site.Get("/api/v1/coverage?fp=1").status, 400);
  EXPECT_EQ(site.Get("/api/v1/coverage?since=x").status, 400);
}

TEST(ApiCoverage, WithoutAJournalTheRoutesReadingItAreConflicts) {
  ApiSite site("127.0.0.1", {}, {}, [](emulator::EmulatorOptions& o) { o.journalSize = 0; });
  for (const char* path : {"/api/v1/coverage", "/api/v1/journal.pcap", "/api/v1/journal.svg"})
    EXPECT_EQ(site.Get(path).status, 409) << path;
}

TEST(ApiMetrics, ThePosReplyLatencyIsAHistogramByRequest) {
  ApiSite site;
  auto pos = site.LogOn();
  AuthoriseACall(site, *pos, 1);
  AuthoriseACall(site, *pos, 2);
  const std::string text = site.Get("/metrics").body.toStdString();
  EXPECT_NE(text.find("# TYPE vantor_pos_reply_latency_seconds histogram\n"), std::string::npos) << text;
  EXPECT_NE(text.find("vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"+Inf\"} 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("vantor_pos_reply_latency_seconds_count{request=\"AuthorizeRequest\"} 2\n"), std::string::npos);
  // Scraped again, nothing is counted twice.
  const std::string again = site.Get("/metrics").body.toStdString();
  EXPECT_NE(again.find("vantor_pos_reply_latency_seconds_count{request=\"AuthorizeRequest\"} 2\n"), std::string::npos);
}

TEST(ApiTimeline, APointsLatestFramesAsASequenceChart) {
  ApiSite site;
  auto pos = site.LogOn();
  AuthoriseACall(site, *pos, 1);
  AuthoriseACall(site, *pos, 2);
  const HttpAnswer a = site.Get("/api/v1/journal.svg?fp=2&lastS=300");
  ASSERT_EQ(a.status, 200);
  EXPECT_TRUE(a.head.contains("Content-Type: image/svg+xml"));
  const std::string svg = a.body.toStdString();
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("AuthorizeRequest fp 2"), std::string::npos);
  EXPECT_NE(svg.find("FpStatusMessage fp 2 Calling → all"), std::string::npos);
  EXPECT_EQ(svg.find("fp 1"), std::string::npos);
  // The latest only.
  const std::string one = site.Get("/api/v1/journal.svg?fp=2&limit=1").body.toStdString();
  EXPECT_EQ(one.find("AuthorizeRequest"), std::string::npos) << "the reply and the states came after it";
  for (const char* bad : {"?lastS=0", "?limit=5001", "?fp=x", "?what=1"})
    EXPECT_EQ(site.Get(QString("/api/v1/journal.svg") + bad).status, 400) << bad;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool OnPath(const std::string& program) {
  return RunChild({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}, 10000).exitCode == 0;
}

// The real program on its fixed ports: a sale by a POS on APC2 (a status poll on APC1 too),
// then the journal's capture read by tshark with the dissector.
TEST(ApiCapture, TsharkWithTheDissectorNamesEveryFrameOfTheCaptureAsTheJournalDoes) {
  if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
  PrivateNetwork net;
  ASSERT_TRUE(net.ok());
  ProgramSite program(VANTOR_PROGRAM, {"--api-port", "5080"});
  ASSERT_TRUE(program.WaitReady()) << program.Output();
  PosClient pos(5002);
  pos.SendBody(LogonBody(2, "UNSO_FPSTA_1"));
  ASSERT_TRUE(pos.WaitFrames(2));
  PosClient poll(5001);
  poll.SendBody(TData{0x01, 0x15, 0x00, 0x01});
  ASSERT_TRUE(poll.WaitFrames(1));
  ASSERT_EQ(Http("127.0.0.1", 5080, "POST", "/api/v1/points/1/lift", R"({"nozzle": 1})").status, 200);
  pos.SendBody(AuthoriseVolume(1, 1000));
  ASSERT_EQ(Http("127.0.0.1", 5080, "POST", "/api/v1/points/1/dispense", R"({"volume": "10.00"})").status, 200);
  pos.SendBody(LockAndRead(1, 1, 1));
  pos.SendBody(Clear(1, 1, 1));
  PumpFor(300);

  const HttpAnswer journal = Http("127.0.0.1", 5080, "GET", "/api/v1/journal?limit=10000");
  std::vector<std::string> names;
  for (const QJsonValue& e : journal.json()["entries"].toArray())
    if (e["dir"] == "rx" || e["dir"] == "tx") names.push_back(e["name"].toString().toStdString());
  ASSERT_GT(names.size(), 20u);
  const HttpAnswer capture = Http("127.0.0.1", 5080, "GET", "/api/v1/journal.pcap");
  ASSERT_EQ(capture.status, 200);
  EXPECT_TRUE(capture.head.contains("Content-Type: application/vnd.tcpdump.pcap"));
  TempDir dir;
  const std::filesystem::path file = dir.path() / "journal.pcap";
  std::ofstream(file, std::ios::binary).write(capture.body.constData(), capture.body.size());

  const ChildResult r =
      RunChild({"/usr/bin/env", "tshark",      "-n",           "-X",     "lua_script:" VANTOR_DISSECTOR,
                "-r",           file.string(), "-T",           "fields", "-E",
                "aggregator=~", "-e",          "frame.number", "-e",     "ip.src",
                "-e",           "tcp.srcport", "-e",           "ip.dst", "-e",
                "tcp.dstport",  "-e",          "vantor.name"},
               60000);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  std::vector<std::string> read;
  for (const std::string& line : Lines(r.out)) {
    std::vector<std::string> cols;
    std::istringstream in(line);
    for (std::string col; std::getline(in, col, '\t');) cols.push_back(col);
    ASSERT_EQ(cols.size(), 6u) << line;
    read.push_back(cols[5]);
    // Each frame between the POS's address and a channel port, or broadcast to every POS.
    const bool fromPos = cols[1] == "127.0.0.1";
    EXPECT_TRUE(fromPos || cols[1] == "0.0.0.0") << line;
    const std::string& channelPort = fromPos ? cols[4] : cols[2];
    EXPECT_TRUE(channelPort == "5001" || channelPort == "5002" || channelPort == "5005") << line;
  }
  EXPECT_EQ(read, names);

  // A filtered part: the frames of APC1 only, the poll and its reply.
  const HttpAnswer part = Http("127.0.0.1", 5080, "GET", "/api/v1/journal.pcap?channel=1");
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(part.body.constData(), part.body.size());
  const ChildResult p = RunChild({"/usr/bin/env", "tshark", "-n", "-X", "lua_script:" VANTOR_DISSECTOR, "-r",
                                  file.string(), "-T", "fields", "-e", "vantor.name"},
                                 60000);
  EXPECT_EQ(p.out, "FpStatusRequest\nFpStatusReply\n");
}

}  // namespace
}  // namespace vantor::test
