// The checks over real sockets: each thing a POS can do wrong, done by a POS, raises its
// finding (a table), with its frames in the journal; a healthy POS driving a day of sales
// raises none. The time of the checks is the test's: minutes pass at once.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "api_site.h"
#include "support/event_loop.h"
#include "protocol/protocol_server.h"
#include "support/test_pos.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

// The time the emulator's journal and checks see.
struct TestClock {
  // Milliseconds held behind a shared pointer: the clock function given to the emulator keeps its
  // own copy of the pointer, so Pass here moves the time that function returns.
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(1765000000000);
  void Pass(std::int64_t ms) { *now += ms; }
};

// One emulator site with a clock the test moves by hand. The clock must stay declared before the
// site, because members are initialised in that order and the site's option hook copies the
// clock's pointer.
struct CheckSite {
  TestClock clock;
  ApiSite site{
      "127.0.0.1", {}, {}, [this](emulator::EmulatorOptions& o) { o.clock = [now = clock.now] { return *now; }; }};
  // Made on the heap so that a case can hand the POS to the test's own list and keep it connected
  // after the case returns. It connects to the port of channel 2.
  std::unique_ptr<TestPos> Pos(Misstep misstep = Misstep::None) {
    return std::make_unique<TestPos>(site.posPort(2), site.address, 1, misstep);
  }
  // Reads the point's record directly, not over HTTP. The result of Find is dereferenced at once,
  // so fp has to be a configured point.
  int State(int fp) { return site.emu().tables().fpTable.Find(fp)->state; }
  // Minutes later, as far as the checks know.
  void Later(std::int64_t ms) {
    // The clock moves first, so that the run of the checks just after it judges by the new time.
    // Calling clock.Pass alone moves time without asking for a run.
    clock.Pass(ms);
    site.emu().CheckNow();
  }
  // Asks over HTTP on every call, so a wait that uses it in its condition sees findings as they
  // appear.
  QJsonArray Findings() { return site.Get("/api/v1/checks").json()["findings"].toArray(); }
};

// The point number goes out as one BCD byte, so 12 would be sent as 0x12 and the largest number
// that fits is 99.
TData StatusRequest(int fp) { return TData{0x02, 0x15, 0x00, wire::ToBcd(fp)}; }

// A customer lifts nozzle 1 of point fp, the POS (served meanwhile) authorises, and a
// litre is dispensed: the sale is booked and broadcast.
void Fuelling(CheckSite& s, TestPos& pos, int fp, bool authorised = true) {
  // A failed ASSERT leaves only this helper, not the test that called it. The caller goes on and
  // fails later, on the sale or finding that is missing.
  ASSERT_EQ(s.site.Post(QString("/api/v1/points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
  // Stops with the point still calling, for the cases about a call that nobody answers. The POS is
  // not served here, so the caller has to do that.
  if (!authorised) return;
  // Dispensing has to wait for state 6, which the point reaches only after the POS has been served
  // and has authorised it.
  ASSERT_TRUE(pos.ServeUntil([&] { return s.State(fp) == 6; })) << "state " << s.State(fp);
  ASSERT_EQ(s.site.Post(QString("/api/v1/points/%1/dispense").arg(fp), R"({"volume": "1.00"})").status, 200);
}

struct Case {
  const char* code;
  // A POS put into the list outlives the act and is still connected when the findings are read.
  // One held in a local variable is gone by then.
  std::function<void(CheckSite&, std::vector<std::unique_ptr<TestPos>>&)> act;
  const char* detail;  // a part of the finding's detail
};

const Case kCases[] = {
    {"malformed-frame",
     [](CheckSite& s, auto&) {
       auto pos = s.site.LogOn();
       TData frame = wire::EncodeFrame(StatusRequest(1));
       // Swaps 0x30 for 0x31 and turns anything else into 0x30, so the byte is sure to differ from
       // the right one whatever the checksum was.
       frame[6] = frame[6] == 0x30 ? 0x31 : 0x30;  // the checksum's low nibble
       pos->SendRaw(frame);
       EXPECT_TRUE(PumpUntil([&] { return s.site.emu().checks().findings().size() > 0; }));
     },
     "BadChecksum"},
    {"request-refused",
     [](CheckSite& s, auto&) {
       auto pos = s.site.LogOn();
       pos->SendBody(TData{0x02, 0x26, 0x00, wire::ToBcd(1), wire::ToBcd(1)});  // deauthorise an idle point
       // Reading the refusal also proves that the request has been handled before the case returns
       // and its findings are fetched.
       EXPECT_EQ(pos->NextBody()[1], 0x80);
     },
     "DeauthorizeRequest for fuelling point 1 refused: the point is Idle, not PreAuthorized"},
    {"sale-not-cleared",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::LeavesSale));
       Fuelling(s, *poses.back(), 1);
       // The condition is never true, so this simply serves the POS until the limit of 100 runs
       // out, letting it react to the sale before the clock jumps.
       poses.back()->ServeUntil([] { return false; }, 100);
       // 61 s is just past the 60 s that saleClearS has when nobody sets it, and the same 61 s
       // appears in the expected detail.
       s.Later(61000);
     },
     "sale 1 of fuelling point 1 is still not cleared 61 s"},
    {"sale-locked-too-long",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::KeepsLock));
       Fuelling(s, *poses.back(), 2);
       // The lock must be held before time passes, or there would be no lock to grow old. The
       // ASSERT leaves only this lambda, so the table loop still looks for the finding.
       ASSERT_TRUE(poses.back()->ServeUntil([&] { return s.site.emu().tables().fpTable.Find(2)->lockId != 0; }))
           << "the POS has locked the sale";
       s.Later(61000);
     },
     "locked by POS 1"},
    {"calling-not-answered",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::LeavesCalling));
       Fuelling(s, *poses.back(), 3, false);
       poses.back()->ServeUntil([] { return false; }, 100);
       s.Later(31000);
     },
     "fuelling point 3 has been Calling for 31 s"},
    {"polling-storm",
     [](CheckSite& s, auto&) {
       // One point polled 50 times a second.
       auto pos = s.site.LogOn();
       // Fifty polls 20 ms apart fill one second of the test's clock. The expected detail names
       // the eleventh, which comes 200 ms after the first.
       for (int i = 0; i < 50; ++i) {
         pos->SendBody(StatusRequest(1));
         // Each answer is awaited and taken before the clock moves on, so every poll is handled at
         // its own moment.
         ASSERT_TRUE(pos->WaitFrames(1));
         pos->NextFrame(0);
         s.clock.Pass(20);
       }
     },
     "fuelling point 1 polled 11 times within 2 s"},
    {"clear-without-sale",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::ClearsTwice));
       Fuelling(s, *poses.back(), 1);
       // The result of the wait is ignored, because the table loop asserts that the finding exists
       // and prints the list when it does not.
       poses.back()->ServeUntil([&] { return s.Findings().size() > 0; });
     },
     "for fuelling point 1 (sale 1) cleared nothing: no sale was buffered (sale 1 was cleared already"},
    {"cleared-unread",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::ClearsUnread));
       Fuelling(s, *poses.back(), 2);
       poses.back()->ServeUntil([&] { return s.Findings().size() > 0; });
     },
     "sale 1 of fuelling point 2 cleared by ClearTransRequest"},
    {"logon-wrong-channel",
     [](CheckSite& s, auto& poses) {
       poses.push_back(s.Pos(Misstep::LogsOnWithChannel1));
       poses.back()->ServeUntil([&] { return s.Findings().size() > 0; });
     },
     "on APC2 names channel 1 (its APC byte)"},
    {"slow-to-act",
     [](CheckSite& s, auto& poses) {
       // The POS authorises 3 s after the point started calling, by the checks' clock.
       poses.push_back(s.Pos(Misstep::LeavesCalling));
       Fuelling(s, *poses.back(), 3, false);
       poses.back()->ServeUntil([] { return false; }, 100);
       // Only the clock moves here, without a run of the checks. The authorisation sent next by
       // hand is then 3000 ms late, the 3.0 s of the expected detail.
       s.clock.Pass(3000);
       poses.back()->client().SendBody(TData{0x02, 0x24, 0x00, wire::ToBcd(3), wire::ToBcd(1)});
       poses.back()->ServeUntil([&] { return s.Findings().size() > 0; });
     },
     "fuelling point 3 was authorised 3.0 s after it started calling"},
    {"no-logon",
     [](CheckSite& s, auto&) {
       // Connect is used in place of LogOn, so this status request is the first thing sent on the
       // connection.
       auto pos = s.site.Connect(1);
       pos->SendBody(StatusRequest(2));
       EXPECT_TRUE(pos->WaitFrames(1));
     },
     "FpStatusRequest on APC1 before any logon"},
    {"reconnect-churn",
     [](CheckSite& s, auto&) {
       const auto* apc5 = s.site.emu().server()->APCSRV(5);
       for (int i = 0; i < 21; ++i) {
         auto pos = s.site.Connect(5);
         pos->Close();
         // The channel must be empty again before the next round. With a second between rounds,
         // the 21 connections open from 0 to 20 s, well inside one minute.
         EXPECT_TRUE(PumpUntil([&] { return apc5->Connections().Count() == 0; }));
         s.clock.Pass(1000);
       }
     },
     "opened 21 connections within a minute"},
};

TEST(ApiChecks, EachThingAPosDoesWrongRaisesItsFindingWithItsFramesInTheJournal) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    // A fresh site for each row keeps findings from leaking into the next one and starts sale
    // numbers at 1 again, as the expected details require.
    CheckSite s;
    std::vector<std::unique_ptr<TestPos>> poses;
    c.act(s, poses);
    const QJsonArray findings = s.Findings();
    QJsonObject found;
    // A misstep may raise other findings as well, so the first one with the row's code is picked
    // out and the rest are ignored.
    for (const QJsonValue& f : findings)
      if (f["code"] == c.code && found.isEmpty()) found = f.toObject();
    ASSERT_FALSE(found.isEmpty()) << QJsonDocument(findings).toJson().toStdString();
    EXPECT_TRUE(found["detail"].toString().contains(c.detail)) << found["detail"].toString().toStdString();
    EXPECT_TRUE(found["severity"] == "error" || found["severity"] == "warning");
    // Every finding is a journal entry of its own, and the frames it names are there.
    const HttpAnswer entry =
        s.site.Post("/api/v1/journal/wait",
                    QJsonDocument(QJsonObject{{"match", QJsonObject{{"dir", "check"}, {"name", c.code}}}, {"since", 0}})
                        .toJson(QJsonDocument::Compact));
    EXPECT_EQ(entry.status, 200);
    for (const QJsonValue& seq : found["entries"].toArray()) {
      const QJsonArray at =
          s.site.Get(QString("/api/v1/journal?since=%1&limit=1").arg(seq.toInteger())).json()["entries"].toArray();
      // Asking from seq with a limit of 1 has to return that very entry, which shows both that it
      // is kept and that since includes its own number.
      ASSERT_EQ(at.size(), 1);
      EXPECT_EQ(at[0]["seq"], seq);
    }
    // Forgotten on request.
    EXPECT_EQ(s.site.Delete("/api/v1/checks").status, 200);
    EXPECT_TRUE(s.Findings().isEmpty());
  }
}

TEST(ApiChecks, AHealthyPosDrivingADayOfSalesRaisesNoFinding) {
  CheckSite s;
  auto pos = s.Pos();
  for (int sale = 0; sale < 20; ++sale) {
    // Walks through points 1 to 5 four times; sale 7, for example, is on point 3.
    const int fp = sale % 5 + 1;
    Fuelling(s, *pos, fp);
    // Each sale must be finished before five minutes pass, or the checks would rightly call it
    // overdue.
    ASSERT_TRUE(pos->ServeUntil([&] { return s.State(fp) == 2; })) << "sale " << sale << " state " << s.State(fp);
    s.Later(5 * 60000);  // the next customer comes later
  }
  s.Later(24 * 3600000LL);
  // The sales are counted twice: by the POS itself here, and below by the clear requests found in
  // the journal.
  EXPECT_EQ(pos->cleared(), 20);
  EXPECT_TRUE(s.Findings().isEmpty()) << QJsonDocument(s.Findings()).toJson().toStdString();
  const QJsonObject verdict =
      s.site.Post("/api/v1/journal/verify", R"({"match": {"name": "ClearTransRequest"}, "count": 20})").json();
  EXPECT_TRUE(verdict["ok"].toBool()) << verdict["reason"].toString().toStdString();
}

TEST(ApiChecks, AFindingIsAnEventAndALineOfTheTrafficLog) {
  CheckSite s;
  // Listening starts before the request is sent, so the event cannot be missed.
  EventListener listener(s.site, "?types=finding");
  auto pos = s.site.Connect(1);
  pos->SendBody(StatusRequest(1));
  ASSERT_TRUE(PumpUntil([&] { return !listener.OfType("finding").empty(); }));
  const QJsonObject f = listener.OfType("finding")[0]["finding"].toObject();
  EXPECT_EQ(f["code"], "no-logon");
  EXPECT_EQ(f["fp"], 1);
  std::ifstream log(s.site.emu().LogFilePath());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("CHECK"), std::string::npos);
  EXPECT_NE(text.find("no-logon"), std::string::npos);
}

TEST(ApiChecks, ThresholdsAreSetByNameAndUnknownOnesRefused) {
  CheckSite s;
  const HttpAnswer set = s.site.Put("/api/v1/checks/config", R"({"callingS": 5, "pollPerS": 10})");
  ASSERT_EQ(set.status, 200);
  EXPECT_EQ(set.json()["callingS"], 5);
  // Setting two thresholds leaves the others alone: saleClearS still has its 60.
  EXPECT_EQ(set.json()["saleClearS"], 60);
  EXPECT_EQ(s.site.Get("/api/v1/checks").json()["config"].toObject()["pollPerS"], 10);
  EXPECT_EQ(s.site.Put("/api/v1/checks/config", R"({"callingSeconds": 5})").status, 400);
  EXPECT_EQ(s.site.Put("/api/v1/checks/config", R"({"callingS": 0})").status, 400);
  // Still 5, so neither the unknown name nor the zero changed anything.
  EXPECT_EQ(s.site.Get("/api/v1/checks").json()["config"].toObject()["callingS"], 5);
  // A point calling for 6 s now is too long.
  auto pos = s.Pos(Misstep::LeavesCalling);
  Fuelling(s, *pos, 1, false);
  // 6 s is over the new limit of 5 s but far below the 31 s used in the table, so only the changed
  // threshold explains the finding.
  s.Later(6000);
  ASSERT_EQ(s.Findings().size(), 1);
  EXPECT_EQ(s.Findings()[0].toObject()["code"], "calling-not-answered");
}

}  // namespace
}  // namespace vantor::test
