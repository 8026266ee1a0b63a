// A request in the traffic log: its entry is written once, before anything the request
// brings about (its replies, the broadcasts it causes, the errors and faults that meet
// it), and together with the frames of its turn of the event loop in one write (a note
// goes out at once, with the frames before it). A POS on a real socket; the log read back
// from the file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "faults/fault.h"
#include "support/event_loop.h"
#include "support/fuelling_fixture.h"
#include "support/write_calls.h"
#include "wire/frame_codec.h"

namespace vantor::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer learns whether memory can be read by writing it to a pipe of its own:
// those writes count among the process's, so a build with it cannot count the log's.
constexpr bool kWritesCounted = false;
#else
constexpr bool kWritesCounted = true;
#endif

struct RequestCase {
  std::string name;
  std::string fault;  // a fault on APC1 while the request is handled, as JSON; "" for none
  std::function<void(simulator::SimulatorModel&)> before;  // prepares the forecourt
  int channel;
  TData body;
  std::size_t replies;                // frames the POS receives for it
  std::vector<std::string> captions;  // the log's entries from the request on
  long long writes;                   // write calls the request makes; -1: not counted
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Without the journal: its checks would put a CHECK line among the entries of these
// requests, which come before any logon.
class RequestLog : public FuellingFixture, public ::testing::WithParamInterface<RequestCase> {
 protected:
  RequestLog() { journalSize = 0; }
};

TEST_P(RequestLog, IsWrittenOnceAndFirst) {
  const RequestCase& c = GetParam();
  if (c.before) c.before(sim());
  if (!c.fault.empty()) {
    const faults::FaultParse p = faults::ParseFaultJson(QByteArray::fromStdString(c.fault));
    ASSERT_TRUE(p.fault) << p.error;
    emu().faults().Add(*p.fault);
  }
  auto pos = Connect(c.channel);
  // What the set-up saved is on disk first: the state files' writer writes on a thread of
  // its own, and its writes count among the process's.
  srv().forecourt().WaitForWrites();
  const std::size_t from = Log().size();
  const long long writesBefore = WriteCalls();
  const TData frame = wire::EncodeFrame(c.body);
  pos->SendRaw(frame);
  if (c.replies > 0) {
    ASSERT_TRUE(pos->WaitFrames(c.replies)) << "replies: " << pos->pending();
  } else {
    ASSERT_TRUE(PumpUntil([&] { return Log().size() >= from + c.captions.size(); }));
  }
  const long long writes = WriteCalls() - writesBefore;
  // Nothing more comes: no further reply, no late entry.
  PumpFor(100);
  EXPECT_EQ(pos->pending(), c.replies);

  const Entries log = Log();
  std::vector<std::string> captions;
  for (std::size_t i = from; i < log.size(); ++i) captions.push_back(log[i].first);
  EXPECT_EQ(captions, c.captions);
  // The entry is this request's, and it is in the file once.
  std::ifstream in(emu().LogFilePath());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string dump = "---" + wire::FrameTextHexDump(frame) + "\n";
  const std::size_t at = text.find(dump);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(dump, at + 1), std::string::npos);
  if (c.writes >= 0 && kWritesCounted) {
    EXPECT_EQ(writes, c.writes);
  }
}

const TData kAck = Bytes({0x01, 0x04, 0x00});
const std::vector<std::string> kAnswered{"RX", "TX:"};

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLog,
    ::testing::Values(
        RequestCase{"Answered", "", {}, 1, kAck, 1, kAnswered, 1},
        // A logon with apc 2: the reply, the configuration and the status of each of the
        // five points, all with the request in one write.
        RequestCase{"SeveralReplies",
                    "",
                    {},
                    2,
                    LogonBody(2, "UNSO_FPSTA_1"),
                    7,
                    {"RX", "TX:", "TX:", "TX:", "TX:", "TX:", "TX:", "TX:"},
                    1},
        // Authorising a calling point: the reply, then the status broadcast it causes.
        RequestCase{"CausesABroadcast",
                    "",
                    [](simulator::SimulatorModel& s) { s.LiftNozzle(1, 1); },
                    1,
                    Bytes({0x01, 0x24, 0x00, 0x01, 0x01}),
                    1,
                    {"RX", "TX:", "TX-B:"},
                    1},
        RequestCase{"NotARequest", "", {}, 1, TData{}, 0, {"RX"}, 1},
        RequestCase{"UnknownCode", "", {}, 1, Bytes({0x01, 0x7E, 0x00}), 0, {"RX"}, 1},
        RequestCase{"FailsInHandling",
                    "",
                    {},
                    1,
                    Bytes({0x01, 0x24, 0x00}),
                    0,
                    {"RX", "error add message apc 1, code, 36, subcode 0", "exception"},
                    2},
        RequestCase{
            "ReplyDropped", R"({"kind": "drop", "channel": 1, "every": 1})", {}, 1, kAck, 0, {"RX", "FAULT"}, -1},
        RequestCase{"ControllerSilent", R"({"kind": "silent", "channel": 1})", {}, 1, kAck, 0, {"RX", "FAULT"}, -1},
        RequestCase{
            "ReplyHeld", R"({"kind": "delay", "channel": 1, "ms": 50})", {}, 1, kAck, 1, {"RX", "FAULT", "TX:"}, -1},
        RequestCase{"ReplyCorrupted",
                    R"({"kind": "corrupt", "channel": 1, "every": 1, "what": "checksum"})",
                    {},
                    1,
                    kAck,
                    1,
                    {"RX", "FAULT", "TX:"},
                    -1}),
    CaseName<RequestCase>);

}  // namespace
}  // namespace vantor::test
