// Where vantor deliberately does otherwise than the controller, --as-controller asks for
// the controller's own way: each rule, the same POS traffic, vantor's answer and the
// controller's (a table).
#include <gtest/gtest.h>

#include <functional>

#include "api_site.h"
#include "support/event_loop.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

struct Way {
  const char* rule;
  // What the POS does; then what it got back (the code byte of the reply) and the state the
  // point is in, vantor's way and the controller's.
  std::function<void(ApiSite&, PosClient&)> act;
  int fp;
  std::uint8_t request;    // the code of the request whose reply is judged: the last
  std::uint8_t replyCode;  // vantor's
  const char* state;       // vantor's
  std::uint8_t controllerReplyCode;
  const char* controllerState;
};

// A sale of 1.00 on the point, made with the POS's authorisation and left buffered.
void Sale(ApiSite& site, PosClient& pos, int fp) {
  EXPECT_EQ(site.Post(QString("/api/v1/points/%1/lift").arg(fp), R"({"nozzle": 1})").status, 200);
  pos.SendBody(TData{0x02, 0x24, 0x00, wire::ToBcd(fp), 0x01});
  EXPECT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(fp)->state == 6; }));
  EXPECT_EQ(site.Post(QString("/api/v1/points/%1/dispense").arg(fp), R"({"volume": "1.00"})").status, 200);
}

// Reads the POS's frames up to the reply to what it sent last (its code byte), dropping
// the broadcasts on the way.
std::uint8_t LastReply(PosClient& pos, std::uint8_t request) {
  // A status or a sale with byte 0 2 is a broadcast, not the reply.
  for (int i = 0; i < 50 && pos.WaitFrames(1); ++i) {
    const TData body = pos.NextBody();
    if (body.size() < 2) continue;
    if (body[1] == 0x80 && body.size() > 3 && body[3] == request) return body[1];  // its rejection
    const bool broadcast = body[0] == 0x02 && (body[1] == 0x95 || body[1] == 0x96);
    if (body[1] == (request | 0x80) && !broadcast) return body[1];
  }
  return 0;
}

const Way kWays[] = {
    {"clear-any-lock",
     [](ApiSite& site, PosClient& pos) {
       Sale(site, pos, 1);
       pos.SendBody(LockAndRead(1, 1, 3));  // POS 3 holds the lock
       pos.SendBody(Clear(1, 1, 4));        // POS 4 clears
     },
     1, 0x31, 0x80, "Unavailable", 0xB1, "Idle"},
    {"clear-authorises",
     [](ApiSite& site, PosClient& pos) {
       Sale(site, pos, 2);
       EXPECT_EQ(site.Post("/api/v1/points/2/lift", R"({"nozzle": 1})").status, 200);  // UnavailableCalling
       pos.SendBody(Clear(2, 1, 0));
     },
     2, 0x31, 0xB1, "Calling", 0xB1, "UnavailableCalling"},
    {"clear-authorises",
     [](ApiSite&, PosClient& pos) { pos.SendBody(Clear(3, 0, 0)); },  // nothing buffered, the point Idle
     3, 0x31, 0xB1, "Idle", 0xB1, "PreAuthorized"},
    {"prepay-any-grade",
     [](ApiSite&, PosClient& pos) {
       pos.SendBody(TData{0x02, 0x25, 0x00, 0x04, 0x01, 0x09, 0x00, 0x10, 0x00});
     },
     4, 0x25, 0x80, "Idle", 0xA5, "PreAuthorized"},
    {"deauthorise-keeps-limits",
     [](ApiSite& site, PosClient& pos) {
       pos.SendBody(AuthoriseVolume(5, 100));              // a preset of 1.00
       pos.SendBody(TData{0x02, 0x26, 0x00, 0x05, 0x01});  // taken back
       pos.SendBody(TData{0x02, 0x24, 0x00, 0x05, 0x01});  // a plain authorisation
       ASSERT_TRUE(PumpUntil([&] { return site.emu().tables().fpTable.Find(5)->state == 5; }));
       EXPECT_EQ(site.Post("/api/v1/points/5/lift", R"({"nozzle": 1})").status, 200);
       // 2.00 wanted: the controller's kept limit stops the pump at 1.00.
       const QString volume = site.Post("/api/v1/points/5/dispense", R"({"volume": "2.00"})")
                                  .json()["sale"]
                                  .toObject()["volume"]
                                  .toString();
       EXPECT_EQ(volume, site.emu().options().asController.deauthoriseKeepsLimits ? "1.00" : "2.00");
       pos.SendBody(TData{0x02, 0x15, 0x00, 0x05});  // its status, for the reply below
     },
     5, 0x15, 0x95, "Unavailable", 0x95, "Unavailable"},
};

TEST(AsController, EachRuleGivesTheControllersOwnWayAndVantorsOtherwise) {
  for (const Way& w : kWays) {
    for (bool controller : {false, true}) {
      SCOPED_TRACE(std::string(w.rule) + (controller ? ", the controller's way" : ", vantor's way"));
      ApiSite site("127.0.0.1", {}, {}, [&](emulator::EmulatorOptions& o) {
        for (const forecourt::AsControllerRule& r : forecourt::kAsControllerRules)
          if (controller && std::string(r.name) == w.rule) o.asController.*r.field = true;
      });
      auto pos = site.LogOn();
      w.act(site, *pos);
      EXPECT_EQ(LastReply(*pos, w.request), controller ? w.controllerReplyCode : w.replyCode);
      EXPECT_TRUE(PumpUntil([&] {
        return site.Get(QString("/api/v1/points/%1").arg(w.fp)).json()["state"] ==
               (controller ? w.controllerState : w.state);
      })) << site.Get(QString("/api/v1/points/%1").arg(w.fp)).json()["state"].toString().toStdString();
    }
  }
}

}  // namespace
}  // namespace vantor::test
