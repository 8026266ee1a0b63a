// Hostile requests over a real socket to a real server: every request code 0..255 with
// every body length from none to its full form and some bytes more, and every
// fuelling-point byte 0x00..0xFF for the requests that name a point. Whatever arrives,
// the server stays up, touches nothing outside its tables (run under the sanitizer
// build for that), and answers with the reply its request calls for or not at all:
// handled codes answer their full form and stay silent for anything shorter, ignored
// codes never answer.
//
// Replies come in order on one connection, so each request is followed by an
// acknowledgement request with its own APC byte: every frame before that
// acknowledgement's reply is a reply to the request under test.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "forecourt/fp_record.h"
#include "forecourt/grade_table.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "support/server_fixture.h"

using namespace vantor;
using namespace vantor::test;

namespace {

constexpr std::uint8_t kApc = 0x05;  // distinguishes an echoed APC byte from the constant 0x01
constexpr int kLines = 4;
constexpr std::size_t kExtraBytes = 4;

const TData kMarker = Bytes({0xEE, 0x0A, 0x00});
const TData kMarkerReply = Bytes({0xEE, 0x8A, 0x00});

// The full form of a request and what answers it.
struct Form {
  const char* name;
  TData body;              // the full request, naming fuelling point 1 where it names one
  int reply;               // code byte of the reply
  bool echo;               // reply byte 0 repeats the request's APC byte (else 0x01)
  bool namesPoint = true;  // body byte 3 is a fuelling point and the reply repeats it
  bool allPoints = false;  // FP id 0: one reply per configured point (else one naming 00)
};

TData Logon() { return LogonBody(kApc, "UNSO_FPSTA_1"); }

// Every handled code; the authorise request in each of its three parameter layouts.
// The points are idle, so authorisations are accepted and a deauthorisation is refused
// with the rejection reply (code byte 0x80).
const std::vector<Form>& Forms() {
  static const std::vector<Form> forms = {
      {"logon", Logon(), 0x81, true, false},
      {"ack", {kApc, 0x04, 0x00}, 0x84, false, false},
      {"fixed info", {kApc, 0x09, 0x00}, 0x89, false, false},
      {"apc echo", {kApc, 0x0A, 0x00}, 0x8A, true, false},
      {"grade names", {kApc, 0x0B, 0x00}, 0x8B, false, false},
      {"price change", {kApc, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x01, 0x10, 0x10}, 0x8C, false, false},
      {"grade prices", {kApc, 0x0D, 0x00}, 0x8D, false, false},
      {"fp totals", {kApc, 0x11, 0x00, 0x01}, 0x91, true},
      {"pump totals", {kApc, 0x12, 0x00, 0x01}, 0x92, true},
      {"fp status", {kApc, 0x15, 0x01, 0x01}, 0x95, false},
      {"fp trans status", {kApc, 0x16, 0x00, 0x01}, 0x96, true},
      {"fuelling data", {kApc, 0x19, 0x00, 0x01}, 0x99, false},
      {"open", {kApc, 0x22, 0x00, 0x01, 0x00}, 0xA2, true},
      {"close", {kApc, 0x23, 0x00, 0x01}, 0xA3, true},
      {"authorize", {kApc, 0x24, 0x00, 0x01, 0x02}, 0xA4, true, true, true},
      {"authorize preset", {kApc, 0x24, 0x01, 0x01, 0x02, 0x01, 0x00, 0x12, 0x50}, 0xA4, true, true, true},
      {"authorize preset 2",
       {kApc, 0x24, 0x02, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00},
       0xA4,
       true,
       true,
       true},
      {"prepay", {kApc, 0x25, 0x00, 0x01, 0x02, 0x01, 0x00, 0x10, 0x00}, 0xA5, true, true, true},
      {"deauthorize", {kApc, 0x26, 0x00, 0x01, 0x02}, 0x80, true, false, true},
      {"emergency stop", {kApc, 0x27, 0x00, 0x01, 0x02}, 0xA7, true},
      {"emergency stop release", {kApc, 0x28, 0x00, 0x01, 0x02}, 0xA8, true},
      {"blank record", {kApc, 0x2B, 0x00, 0x00}, 0xAB, false, false},
      {"fp ack", {kApc, 0x2D, 0x00, 0x01}, 0xAD, false},
      // Needs body bytes up to 6; the item ids from byte 8 on are optional.
      {"read trans", {kApc, 0x2E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x51, 0x53}, 0xAE, false},
      {"unlock trans", {kApc, 0x30, 0x00, 0x01, 0x00, 0x00, 0x00}, 0xB0, true},
      {"clear trans", {kApc, 0x31, 0x00, 0x01, 0x00, 0x00, 0x00}, 0xB1, false},
  };
  return forms;
}

// The shortest body a form answers: the read transaction request reads its item list
// only as far as it goes.
std::size_t ShortestAnswered(const Form& f) { return f.reply == 0xAE ? 7 : f.body.size(); }

int BcdValue(std::uint8_t b) { return 10 * (b >> 4) + (b & 0x0F); }

class HostileRequests : public ServerFixture {
 protected:
  // The channel the POS connects to.
  virtual int Channel() const { return 1; }

  void SetUp() override {
    ServerOptions options;
    options.nlines = kLines;
    options.grades = {forecourt::MakeGradeDef("ULP", 1010), forecourt::MakeGradeDef("PULP", 1025),
                      forecourt::MakeGradeDef("B20 Bio", 995)};
    for (std::size_t line = 0; line < kLines; ++line) options.lineNozzles[line] = {1, 2, 3, 0, 0};
    StartServer(options);
    pos = Connect(Channel());
    atStart = tables;
  }

  // The replies to one request, each sent to the forecourt as it was at start-up. On the
  // broadcast channel the unsolicited messages (APC byte 0x02) that a request causes
  // arrive too; they are no replies.
  std::vector<TData> Replies(const TData& body) {
    tables = atStart;
    pos->SendBody(body);
    pos->SendBody(kMarker);
    std::vector<TData> replies;
    for (TData reply = pos->NextBody(); reply != kMarkerReply; reply = pos->NextBody())
      if (!(Channel() == 2 && !reply.empty() && reply[0] == 0x02)) replies.push_back(reply);
    return replies;
  }

  void ExpectReply(const Form& f, const TData& request, const TData& reply, int fpid) {
    SCOPED_TRACE("request " + Hex(request) + ", reply " + Hex(reply));
    ASSERT_GE(reply.size(), 3u);
    EXPECT_EQ(reply[0], f.echo ? request[0] : 0x01);
    EXPECT_EQ(reply[1], f.reply);
    if (f.reply == 0x80) {
      EXPECT_EQ(reply, Bytes({request[0], 0x80, 0x00, request[1], request[2], 0x02, 0x00}));
    } else if (f.namesPoint) {
      ASSERT_GE(reply.size(), 4u);
      EXPECT_EQ(reply[3], wire::ToBcd(fpid));
    }
  }

  std::unique_ptr<PosClient> pos;
  forecourt::ForecourtTables atStart;
};

}  // namespace

// The same on every channel.
class HostileRequestsOnChannel : public HostileRequests, public ::testing::WithParamInterface<int> {
 protected:
  int Channel() const override { return GetParam(); }
};

TEST_P(HostileRequestsOnChannel, EveryHandledCodeAnswersItsFullFormAndNothingShorter) {
  for (const Form& f : Forms()) {
    TData longest = f.body;
    longest.resize(f.body.size() + kExtraBytes, 0x00);
    for (std::size_t length = 0; length <= longest.size(); ++length) {
      const TData request(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(length));
      SCOPED_TRACE(std::string(f.name) + ", body of " + std::to_string(length) + " bytes: " + Hex(request));
      const std::vector<TData> replies = Replies(request);
      if (length < ShortestAnswered(f)) {
        EXPECT_TRUE(replies.empty());
        continue;
      }
      ASSERT_EQ(replies.size(), 1u);
      ExpectReply(f, request, replies[0], 1);
    }
  }
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

static std::string ChannelName(const ::testing::TestParamInfo<int>& param) {
  return "APC" + std::to_string(param.param);
}

INSTANTIATE_TEST_SUITE_P(Apc, HostileRequestsOnChannel, ::testing::Values(1, 2, 5), ChannelName);

// The frame decoder reads a request through the layout its handler reads it by: it calls
// a request cut short exactly when the server leaves it unanswered, and where the server
// stopped at a missing byte, the decoder names the same byte.
TEST_F(HostileRequests, TheDecoderCallsTruncatedWhatTheServerLeavesUnanswered) {
  for (const Form& f : Forms()) {
    TData longest = f.body;
    longest.resize(f.body.size() + kExtraBytes, 0x00);
    for (std::size_t length = 3; length <= longest.size(); ++length) {
      const TData request(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(length));
      SCOPED_TRACE(std::string(f.name) + ", body of " + std::to_string(length) + " bytes: " + Hex(request));
      const std::size_t linesBefore = log.size();
      const bool answered = !Replies(request).empty();
      const wire::DecodedFrame decoded = wire::DecodeFrame(wire::EncodeFrame(request));
      EXPECT_EQ(decoded.verdict == wire::FrameVerdict::Truncated, !answered) << decoded.summary;
      for (std::size_t i = linesBefore; i < log.size(); ++i) {
        if (log[i].caption != "exception") continue;
        EXPECT_EQ(log[i].line, "request too short: body byte " + decoded.Field("missingByte") + " is missing");
      }
    }
  }
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

TEST_F(HostileRequests, IgnoredCodesNeverAnswer) {
  std::set<int> handled;
  for (const Form& f : Forms()) handled.insert(f.body[1]);
  int ignored = 0;
  for (int code = 0; code <= 255; ++code) {
    if (handled.count(code)) continue;
    ++ignored;
    TData longest{kApc, static_cast<std::uint8_t>(code), 0x00};
    for (std::uint8_t b = 1; b <= 9; ++b) longest.push_back(b);
    for (std::size_t length = 0; length <= longest.size(); ++length) {
      const TData request(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(length));
      SCOPED_TRACE("code " + std::to_string(code) + ": " + Hex(request));
      EXPECT_TRUE(Replies(request).empty());
    }
  }
  EXPECT_EQ(ignored, 256 - 24);
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

TEST_F(HostileRequests, EveryFuellingPointByte) {
  // Both nibbles of the byte run over 0..15: points 1..32 are answered, 0 is every
  // point for the control requests, anything else addresses no point and is dropped.
  for (const Form& f : Forms()) {
    if (!f.namesPoint && f.reply != 0x80) continue;
    for (int b = 0; b <= 255; ++b) {
      TData request = f.body;
      request[3] = static_cast<std::uint8_t>(b);
      const int fpid = BcdValue(request[3]);
      SCOPED_TRACE(std::string(f.name) + ": " + Hex(request));
      const std::vector<TData> replies = Replies(request);
      if (fpid >= 1 && fpid <= forecourt::kFpCount) {
        ASSERT_EQ(replies.size(), 1u);
        ExpectReply(f, request, replies[0], fpid);
      } else if (fpid == 0 && f.allPoints) {
        ASSERT_EQ(replies.size(), static_cast<std::size_t>(kLines));
        for (int fp = 1; fp <= kLines; ++fp) ExpectReply(f, request, replies[static_cast<std::size_t>(fp - 1)], fp);
      } else if (fpid == 0 && (f.reply == 0xA2 || f.reply == 0xA3 || f.reply == 0xA7 || f.reply == 0xA8)) {
        ASSERT_EQ(replies.size(), 1u);
        ExpectReply(f, request, replies[0], 0);
      } else {
        EXPECT_TRUE(replies.empty());
      }
    }
  }
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}

TEST_F(HostileRequests, LargestBodiesOfEveryHandledCode) {
  // The longest body the length field describes, its parameters after the full form
  // filled with arbitrary bytes: the answer, if any, is still the request's own.
  constexpr std::size_t kLargest = 65535;
  for (const Form& f : Forms()) {
    TData request = f.body;
    for (std::size_t i = request.size(); i < kLargest; ++i) request.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    SCOPED_TRACE(f.name);
    const std::vector<TData> replies = Replies(request);
    EXPECT_LE(replies.size(), 1u);
    for (const TData& reply : replies) {
      ASSERT_GE(reply.size(), 3u);
      EXPECT_TRUE(reply[1] == f.reply || reply[1] == 0x80) << Hex(TData(reply.begin(), reply.begin() + 3));
    }
  }
  EXPECT_TRUE(uncaught.empty()) << uncaught.front();
}
