// Health and metrics as pure functions, no sockets: the health answer from its parts, the
// names made from the counted frames, the exposition's shape, the lag window.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <set>

#include "api/health.h"
#include "api/loop_lag.h"
#include "api/metrics.h"

namespace vantor::test {
namespace {

using protocol::ApcClass;
using protocol::CountedDirection;

// A code alone does not settle the name. Sent 0x95 is FpStatusReply when addressed but
// FpStatusMessage when unsolicited, and 0xA4 is AuthorizeReply when sent but UnknownCode when
// received. A new row therefore needs the right direction and class as well as the code.
TEST(Metrics, MessageNamesOfCountedFrames) {
  struct Case {
    CountedDirection dir;
    ApcClass apc;
    int kind;
    const char* name;
  };
  const auto in = CountedDirection::Received, out = CountedDirection::Sent, all = CountedDirection::Broadcast;
  const auto own = ApcClass::Addressed, unso = ApcClass::Unsolicited;
  // On failure the kind is printed in decimal, so 0x95 shows as 149. Several rows share a kind, so
  // tell them apart by the expected name in the message.
  for (const Case& c :
       {Case{in, own, 0x24, "AuthorizeRequest"}, Case{in, unso, 0x01, "Logon"}, Case{in, own, 0x02, "UnknownCode"},
        Case{in, own, 0xA4, "UnknownCode"}, Case{out, own, 0xA4, "AuthorizeReply"},
        Case{out, own, 0x95, "FpStatusReply"}, Case{out, unso, 0x95, "FpStatusMessage"},
        Case{all, unso, 0x96, "TransactionMessage"}, Case{out, own, 0x96, "FpTransStatusReply"},
        Case{out, own, 0x80, "RejectReply"}, Case{all, unso, 0x86, "MasterResetNotice"},
        Case{out, unso, 0x87, "ConfigMessage"}, Case{out, own, 0xFF, "UnknownCode"},
        Case{all, own, protocol::kHeartbeatKind, "Heartbeat"}, Case{in, own, protocol::kMalformedKind, "Malformed"}})
    EXPECT_EQ(api::CountedMessageName(c.dir, c.apc, c.kind), c.name) << c.kind;
}

TEST(Metrics, EveryFamilyOnceWithHelpAndTypeAndEverySeriesOnce) {
  protocol::TrafficCounters counters;
  // The indexes are channel, direction, APC class, code. The channel index is zero-based while the
  // label is not: frames[0] comes out as channel="1" and frames[1] below as channel="2".
  auto& received = counters.frames[0][static_cast<std::size_t>(CountedDirection::Received)];
  received[0][0x70] = 2;  // two codes no handler has: one series of three frames
  received[1][0x71] = 1;
  received[0][0x24] = 5;
  received[1][0x24] = 1;  // the APC byte does not name a request: one series
  counters.frames[1][static_cast<std::size_t>(CountedDirection::Broadcast)][1][0x95] = 4;
  counters.sales = 3;
  api::MetricsSnapshot m;
  m.version = "1.2.3";
  // The snapshot holds only a pointer, so the counters must outlive the MetricsText call.
  m.counters = &counters;
  // Goes by position like the frames: the false in the middle becomes the 0 expected for
  // channel="2".
  m.listening = {true, false, true};
  m.faultsActive[static_cast<std::size_t>(faults::FaultKind::Drop)] = 1;
  // Must come out as 10000000. The sample pattern would let 1e+07 through, so only the exact line
  // expected further down pins the plain form.
  m.residentBytes = 1e7;
  const QString text = QString::fromStdString(api::MetricsText(m));

  // Group 1 is the family name, looked up below among the TYPE lines. The value has no minus sign,
  // so a figure given as -1 fails here, and label values may hold no quote or backslash.
  static const QRegularExpression kSample(R"(^([a-z_]+)(\{[a-z]+="[^"\\]*"(,[a-z]+="[^"\\]*")*\})? ([0-9.e+]+)$)");
  std::set<QString> helped, typed, series;
  for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith("# HELP ")) {
      EXPECT_TRUE(helped.insert(line.section(' ', 2, 2)).second) << line.toStdString();
    } else if (line.startsWith("# TYPE ")) {
      EXPECT_TRUE(typed.insert(line.section(' ', 2, 2)).second) << line.toStdString();
      // Holds both ways: a counter must end in _total, and nothing else may.
      EXPECT_TRUE(line.endsWith(" counter") == line.section(' ', 2, 2).endsWith("_total")) << line.toStdString();
    } else {
      const auto match = kSample.match(line);
      ASSERT_TRUE(match.hasMatch()) << line.toStdString();
      // Needs the sample's name to equal the family's. A histogram's _bucket, _sum and _count
      // samples would fail here, so this snapshot sets no replyLatency; the histogram has its own
      // test below.
      EXPECT_TRUE(typed.count(match.captured(1))) << "sample before its TYPE: " << line.toStdString();
      // The key is name and labels without the value, so the same series with two different values
      // is still caught.
      EXPECT_TRUE(series.insert(line.section(' ', 0, 0)).second) << "twice: " << line.toStdString();
    }
  }
  EXPECT_EQ(helped, typed);
  // The newline added to each expected line makes the value match whole: a 3 does not pass for 30.
  for (const char* expected : {R"(vantor_frames_received_total{channel="1",message="UnknownCode"} 3)",
                               R"(vantor_frames_received_total{channel="1",message="AuthorizeRequest"} 6)",
                               R"(vantor_broadcasts_total{channel="2",message="FpStatusMessage"} 4)",
                               R"(vantor_channel_listening{channel="2"} 0)", R"(vantor_faults_active{kind="drop"} 1)",
                               R"(vantor_fault_actions_total{kind="stuck"} 0)", "vantor_sales_total 3",
                               R"(vantor_info{version="1.2.3"} 1)", "process_resident_memory_bytes 10000000"})
    EXPECT_TRUE(text.contains(QString(expected) + "\n")) << expected << "\n" << text.toStdString();
  // Figures the process could not read are left out rather than given as -1.
  EXPECT_FALSE(text.contains("process_open_fds"));
}

TEST(Metrics, TheLagWindowKeepsTheWorstOfTheLastMinute) {
  api::LagWindow w;
  EXPECT_EQ(w.Worst(0), 0);
  // Times are in milliseconds and fall into whole seconds: 1'500 and 1'900 are both second 1.
  w.Record(1'500, 40);
  w.Record(1'900, 10);  // the same second: the worst stays
  w.Record(30'000, 25);
  EXPECT_EQ(w.Worst(30'000), 40);
  EXPECT_EQ(w.Worst(60'999), 40);  // second 1 is still within the minute up to second 60
  EXPECT_EQ(w.Worst(61'000), 25);  // then it has left it
  // 90 and 30 share a slot modulo 60. The new second must replace the old figure, not be compared
  // with it, or the 25 would survive and the next line would fail.
  w.Record(90'000, 5);             // second 90 takes the slot of second 30
  EXPECT_EQ(w.Worst(90'000), 5);
  // Nothing was recorded since second 90, so old slots have to be ruled out by their age at
  // reading, not only by being overwritten.
  EXPECT_EQ(w.Worst(200'000), 0);
}

TEST(Health, StatusAndAnswerFromTheParts) {
  const auto listening = [](int n) { return api::ChannelHealth{n, "listening"}; };
  api::HealthInputs in;
  // The channel numbers have a gap on purpose of the checks below: position and number differ, so
  // channels[1] is channel 2 and its answer is found under the key "2".
  in.channels = {listening(1), listening(2), listening(5)};
  in.version = "1.0.0";
  EXPECT_EQ(api::Health(in).status, 200);
  EXPECT_EQ(api::Health(in).body["status"], "ok");

  // Each variant copies the good inputs and spoils one part, so a changed status can come only
  // from that part.
  api::HealthInputs taken = in;
  taken.channels[1].state = "not listening: Address already in use";
  api::HealthInputs readOnly = in;
  readOnly.dataDir = api::DataDirState::NotWritable;
  api::HealthInputs recreating = in;
  recreating.recreating = true;
  for (const auto& [inputs, status] :
       {std::pair{taken, "failing"}, std::pair{readOnly, "failing"}, std::pair{recreating, "recreating"}}) {
    // All three answer 503; only the status word separates a recreation from a failure.
    const api::HealthReport r = api::Health(inputs);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body["status"], status);
  }
  EXPECT_EQ(api::Health(taken).body["channels"].toObject()["2"], "not listening: Address already in use");
  EXPECT_EQ(api::Health(readOnly).body["dataDir"], "not writable");
}

}  // namespace
}  // namespace vantor::test

namespace vantor::test {
namespace {

// The input buckets each hold their own count, while every exported bucket also includes those
// below it: 2 up to 0.05, 2 + 1 = 3 from 0.1 to 10, and 3 + 1 = 4 at +Inf.
TEST(Metrics, ThePosReplyLatencyIsAHistogramWithCumulativeBucketsInSeconds) {
  std::map<std::string, api::LatencyHistogram> latency;
  api::LatencyHistogram& h = latency["AuthorizeRequest"];
  h.buckets[0] = 2;      // <= 1 ms
  h.buckets[6] = 1;      // <= 100 ms
  h.buckets.back() = 1;  // over 10 s
  // Set by hand, so it must match the buckets: 2 + 1 + 1 = 4, the same figure as the +Inf bucket.
  h.count = 4;
  // Kept in milliseconds and exported in seconds: 12001.5 / 1000 = 12.0015.
  h.sumMs = 12001.5;
  api::MetricsSnapshot m;
  m.replyLatency = &latency;
  const std::string text = api::MetricsText(m);
  for (const char* expected : {"# TYPE vantor_pos_reply_latency_seconds histogram\n",
                               "vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"0.001\"} 2\n",
                               "vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"0.05\"} 2\n",
                               "vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"0.1\"} 3\n",
                               "vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"10\"} 3\n",
                               "vantor_pos_reply_latency_seconds_bucket{request=\"AuthorizeRequest\",le=\"+Inf\"} 4\n",
                               "vantor_pos_reply_latency_seconds_sum{request=\"AuthorizeRequest\"} 12.0015\n",
                               "vantor_pos_reply_latency_seconds_count{request=\"AuthorizeRequest\"} 4\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << text;
}

}  // namespace
}  // namespace vantor::test
