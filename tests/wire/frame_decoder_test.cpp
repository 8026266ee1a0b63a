// The frame decoder: every request the dispatcher handles and every message the program
// sends, by name and fields, and the verdicts on frames that are none of them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"
#include "wire/message_codes.h"
#include "support/pos_client.h"
#include "support/hex_body.h"

namespace vantor::test {
namespace {

using wire::DecodeFrame;
using wire::FrameVerdict;

struct MessageCase {
  const char* body;     // hex of the body; 'text' for text
  // Compared as a whole, so the order of the fields, their spacing and their decimal places all
  // count.
  const char* summary;  // the expected name and fields
  // 0 is not "none": it is a frame for all points, shown as fp=all in the summary.
  int fp;               // the fuelling point the frame concerns, -1 for none
};

// Every handled request code with its parameters, and every reply and unsolicited
// message the program sends, as the program builds them.
const MessageCase kMessages[] = {
    // Requests.
    {"02 01 00 0C 'UNSO_FPSTA_1'", "Logon apc=2 subcode=0 text=\"UNSO_FPSTA_1\"", -1},
    {"01 04 00", "AckRequest apc=1 subcode=0", -1},
    {"01 09 00", "FixedInfoRequest apc=1 subcode=0", -1},
    {"07 0A 00", "ApcEchoRequest apc=7 subcode=0", -1},
    {"01 0B 00", "GradeNamesRequest apc=1 subcode=0", -1},
    {"01 0C 00 00 00 02 01 02 15 09 14 49", "PriceChangeRequest apc=1 subcode=0 count=2 prices=1:1.509,2:1.449", -1},
    {"01 0D 00", "GradePricesRequest apc=1 subcode=0", -1},
    {"01 11 00 03", "FpTotalsRequest apc=1 subcode=0 fp=3", 3},
    {"01 12 00 03", "PumpTotalsRequest apc=1 subcode=0 fp=3", 3},
    {"01 15 01 12", "FpStatusRequest apc=1 subcode=1 fp=12", 12},
    {"01 16 00 01", "FpTransStatusRequest apc=1 subcode=0 fp=1", 1},
    {"01 19 00 02", "FuellingDataRequest apc=1 subcode=0 fp=2", 2},
    {"01 22 00 00 00", "OpenFpRequest apc=1 subcode=0 fp=all", 0},
    {"01 23 00 05", "CloseFpRequest apc=1 subcode=0 fp=5", 5},
    {"01 24 00 01 03", "AuthorizeRequest apc=1 subcode=0 fp=1 pos=3", 1},
    {"01 24 01 01 03 02 00 12 50", "AuthorizeRequest apc=1 subcode=1 fp=1 pos=3 presetKind=amount(2) presetValue=12.50",
     1},
    {"01 24 02 01 03 99 99 01 00 20 00",
     "AuthorizeRequest apc=1 subcode=2 fp=1 pos=3 presetKind=volume(1) presetValue=20.00", 1},
    {"01 25 00 02 03 01 07 00 00", "PrepayRequest apc=1 subcode=0 fp=2 pos=3 grade=1 presetValue=700.00", 2},
    {"01 26 00 01 03", "DeauthorizeRequest apc=1 subcode=0 fp=1 pos=3", 1},
    {"01 27 00 00 03", "EmergencyStopRequest apc=1 subcode=0 fp=all pos=3", 0},
    {"01 28 00 01 03", "EmergencyStopReleaseRequest apc=1 subcode=0 fp=1 pos=3", 1},
    {"01 2B 00 01", "BlankRecordRequest apc=1 subcode=0", -1},
    {"01 2D 00 04", "FpAckRequest apc=1 subcode=0 fp=4", 4},
    {"01 2E 00 01 00 42 03 00 51 53 54 63", "ReadTransRequest apc=1 subcode=0 fp=1 trans=42 pos=3 items=51,53,54,63",
     1},
    {"01 30 00 01 03 00 42", "UnlockTransRequest apc=1 subcode=0 fp=1 pos=3 trans=42", 1},
    {"01 31 00 01 00 00 42", "ClearTransRequest apc=1 subcode=0 fp=1 trans=42", 1},
    // BCD digits are read as the program reads them: the nibbles 1 and 12 give 22.
    {"01 15 00 1C", "FpStatusRequest apc=1 subcode=0 fp=22", 22},

    // Replies.
    {"01 81 00 03 81 00 00 00 00 00 00 00 00 41 03 81 10 20 06 08 25 01 02 02 03 59 73 A0",
     "LogonReply apc=1 subcode=0", -1},
    {"01 84 00", "AckReply apc=1 subcode=0", -1},
    {"01 89 00 01 20 07 12 18 09 41 55", "FixedInfoReply apc=1 subcode=0 data=0120071218094155", -1},
    {"05 8A 00", "ApcEchoReply apc=5 subcode=0", -1},
    {"01 8B 00 04 01 02 01 'ULP         ' 02 'B20 Bio     '",
     "GradeNamesReply apc=1 subcode=0 count=2 grades=1:\"ULP\",2:\"B20 Bio\"", -1},
    {"01 8C 00 01", "PriceChangeReply apc=1 subcode=0", -1},
    {"01 8D 00 01 01 03 01 01 02 03 10 10 10 25 09 95",
     "GradePricesReply apc=1 subcode=0 count=3 prices=1:1.010,2:1.025,3:0.995", -1},
    {"01 91 00 05 00 00 00 00 17 50 00 00 00 09 87 65 02 01 01 00 00 00 00 15 00 03 02 00 00 00 00 02 50",
     "FpTotalsReply apc=1 subcode=0 fp=5 volumeTotal=17.50 amountTotal=987.65 nozzles=2 "
     "totals=1:grade1=15.00,3:grade2=2.50",
     5},
    {"01 92 00 05 00 00 00 00 00 00 00 00 00 00 00 00 01 02 04 00 00 00 01 23 45",
     "PumpTotalsReply apc=1 subcode=0 fp=5 nozzles=1 totals=2:grade4=123.45", 5},
    {"01 95 01 02 11 02 52 00 03",
     "FpStatusReply apc=1 subcode=1 fp=2 state=Idle(2) substates=0x52(isSupervised|hasFreeBuffer|hasActiveGrades) "
     "lock=0 grade=3",
     2},
    {"02 96 00 01 01 00 01 14 00 94 00 01 20 00 01 21 01",
     "FpTransStatusReply apc=2 subcode=0 fp=1 trans=1 lock=0 volume=1.20 amount=1.21", 1},
    {"01 99 00 02 01 23 45 06 78 90", "FuellingDataReply apc=1 subcode=0 fp=2 volume=123.45 amount=678.90", 2},
    {"01 A2 00 00", "OpenFpReply apc=1 subcode=0 fp=all", 0},
    {"01 A3 00 05", "CloseFpReply apc=1 subcode=0 fp=5", 5},
    {"01 A4 01 01", "AuthorizeReply apc=1 subcode=1 fp=1", 1},
    {"01 A5 00 01", "PrepayReply apc=1 subcode=0 fp=1", 1},
    {"01 A6 00 01", "DeauthorizeReply apc=1 subcode=0 fp=1", 1},
    {"01 A7 00 00", "EmergencyStopReply apc=1 subcode=0 fp=all", 0},
    {"01 A8 00 01", "EmergencyStopReleaseReply apc=1 subcode=0 fp=1", 1},
    {"01 AB 00 01 00 00 00 00 00 00 00 00 00 20 20 20 20 20 20", "BlankRecordReply apc=1 subcode=0", -1},
    {"01 AD 00 04", "FpAckReply apc=1 subcode=0 fp=4", 4},
    {"01 AE 00 01 00 02 12 51 01 52 10 10 53 00 01 20 54 00 01 21 56 01 61 20 24 03 05 62 09 07 45 63 00 42 "
     "73 18 99 12 30 74 00 00 00 41 10 47 00 00 00 00",
     "ReadTransReply apc=1 subcode=0 fp=1 grade=1 price=1.010 volume=1.20 amount=1.21 nozzle=1 "
     "startDate=2024-03-05 startTime=09:07:45 trans=42 endDate=1899-12-30 endTime=00:00:00 item41=10 "
     "item47=00000000",
     1},
    {"01 AE 00 01 00 02 12", "ReadTransReply apc=1 subcode=0 fp=1", 1},
    {"01 B0 00 01", "UnlockTransReply apc=1 subcode=0 fp=1", 1},
    {"01 B1 00 01", "ClearTransReply apc=1 subcode=0 fp=1", 1},
    {"01 80 00 24 01 02 00", "RejectReply apc=1 subcode=0 rejected=AuthorizeRequest(0x24) rejectedSubcode=1 reason=2",
     -1},

    // Unsolicited messages.
    {"02 95 00 03 11 02 52 00",
     "FpStatusMessage apc=2 subcode=0 fp=3 state=Idle(2) substates=0x52(isSupervised|hasFreeBuffer|hasActiveGrades) "
     "lock=0",
     3},
    {"02 95 01 15 11 0C 01 07 12",
     "FpStatusMessage apc=2 subcode=1 fp=15 state=Unavailable(12) substates=0x01(lockedByPOS) lock=7 grade=12", 15},
    {"02 95 02 03 11 09 00 00 00", "FpStatusMessage apc=2 subcode=2 fp=3 state=Fuelling(9) substates=0x00() lock=0", 3},
    {"02 87 00 01 10 05 01 02 03 04 05", "ConfigMessage apc=2 subcode=0 fpCount=5 fps=1,2,3,4,5", -1},
    {"02 87 00 01 10 00", "ConfigMessage apc=2 subcode=0 fpCount=0 fps=", -1},
    {"02 96 00 04 01 01 23 11 00 94 01 23 45 06 78 90",
     "TransactionMessage apc=2 subcode=0 fp=4 trans=123 lock=0 volume=123.45 amount=678.90", 4},
    {"02 96 00 01 01 00 42 11 03 94 00 00 01 00 00 01", "TransStatusNotice apc=2 subcode=0 fp=1 trans=42 lock=3", 1},
    {"02 96 00 01 00", "TransClearNotice apc=2 subcode=0 fp=1", 1},
    {"02 86 00 02 01 71 20 07 12 22 16 28 14 00 20 07 12 28 10 04 07 00",
     "MasterResetNotice apc=2 subcode=0 data=02017120071222162814002007122810040700", -1},
};

class DecodeMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DecodeMessage, NameAndFields) {
  const MessageCase& c = GetParam();
  // The body is framed by EncodeFrame, so the checksum and length are right and only the reading
  // of the body is tested. The code alone does not settle the name: 0x96 appears in the table
  // under four names, told apart by the rest of the body.
  const auto d = DecodeFrame(wire::EncodeFrame(HexBody(c.body)));
  EXPECT_EQ(d.verdict, FrameVerdict::Ok) << d.summary;
  EXPECT_EQ(d.summary, c.summary);
  // The name must be the first word of the summary, so "FpAckRequest apc=1 subcode=0 fp=4" gives
  // FpAckRequest. It is taken from the expected summary so that the table need not state it twice.
  EXPECT_EQ(d.name, std::string(c.summary).substr(0, std::string(c.summary).find(' ')));
  EXPECT_EQ(d.fp, c.fp);
}

// "AuthorizeRequest_15": the expected name and the row of the table.
std::string MessageCaseName(const ::testing::TestParamInfo<MessageCase>& param) {
  const std::string summary = param.param.summary;
  // The index makes the name unique, which GoogleTest requires: AuthorizeRequest alone has three
  // rows. It counts from 0, so a row put in the middle renames the tests after it.
  return summary.substr(0, summary.find(' ')) + "_" + std::to_string(param.index);
}

// Shown when a case fails.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.body; }

// A new message needs only a new row in kMessages, which also feeds the catalogue test below.
INSTANTIATE_TEST_SUITE_P(Messages, DecodeMessage, ::testing::ValuesIn(kMessages), MessageCaseName);

// The table above holds every request of the dispatcher's catalogue and its reply.
TEST(DecodeCatalogue, EveryHandledCodeAndItsReplyAreInTheTable) {
  std::set<int> codes;
  // The code is the second byte of the body, after the apc. The set folds together rows that share
  // a code, such as the three subcodes of AuthorizeRequest.
  for (const MessageCase& c : kMessages) codes.insert(HexBody(c.body)[1]);
  for (int code = 0; code <= wire::kHighestRequestCode; ++code) {
    // The catalogue has gaps, such as code 2, and an empty name marks a code that is not handled,
    // so it needs no row.
    if (wire::RequestName(code).empty()) continue;
    EXPECT_TRUE(codes.count(code)) << wire::RequestName(code);
    // A reply carries its request's code with the top bit set: 0x24 is answered by 0xA4. A request
    // added to the catalogue therefore needs both a request row and a reply row before this
    // passes.
    EXPECT_TRUE(codes.count(code | 0x80)) << wire::ReplyName(code);
  }
}

TEST(DecodeCatalogue, ReplyNamesFollowTheRequestNames) {
  EXPECT_EQ(wire::RequestName(36), "AuthorizeRequest");
  // ReplyName takes the code of the request, not of the reply: 36 is 0x24, whose reply goes out as
  // 0xA4.
  EXPECT_EQ(wire::ReplyName(36), "AuthorizeReply");
  EXPECT_EQ(wire::ReplyName(1), "LogonReply");
  EXPECT_EQ(wire::RequestName(2), "");
  EXPECT_EQ(wire::RequestName(50), "");
  // A code beyond the catalogue gives an empty name, so a caller can pass any byte value without a
  // range check of its own.
  EXPECT_EQ(wire::ReplyName(255), "");
}

TEST(DecodeValues, VolumesAmountsAndPricesTakeTheGivenDecimalPlaces) {
  // The places differ from those the table above is read with, where the same volume is 123.45 and
  // the same amount 678.90. A decoder that ignored the argument would fail here.
  const wire::DecimalPlaces dp{.price = 0, .volume = 3, .amount = 0};
  // The BCD digits 01 23 45 are 12345, and three places make it 12.345.
  EXPECT_EQ(
      DecodeFrame(wire::EncodeFrame(HexBody("02 96 00 04 01 01 23 11 00 94 01 23 45 06 78 90")), dp).Field("volume"),
      "12.345");
  // No places means no decimal point at all: 06 78 90 reads as 67890, without its leading zero.
  EXPECT_EQ(
      DecodeFrame(wire::EncodeFrame(HexBody("02 96 00 04 01 01 23 11 00 94 01 23 45 06 78 90")), dp).Field("amount"),
      "67890");
  // The price 10 10 follows grade 1 in the list, so the field is grade, colon, price. With the
  // usual three places it would be 1:1.010.
  EXPECT_EQ(DecodeFrame(wire::EncodeFrame(HexBody("01 8D 00 01 01 01 01 01 10 10")), dp).Field("prices"), "1:1010");
  // The preset's kind chooses the places. Kind 1 is a volume, so 00 00 05 takes the volume's three
  // and becomes 0.005; as an amount it would have none.
  EXPECT_EQ(DecodeFrame(wire::EncodeFrame(HexBody("01 24 01 01 03 01 00 00 05")), dp).Field("presetValue"), "0.005");
}

// Frames that are not what the program sends or handles.
struct VerdictCase {
  const char* name;
  // The whole frame and not just its body, since many of these cases spoil the header or the ends,
  // which EncodeFrame would write correctly.
  TData frame;
  FrameVerdict verdict;
  const char* summary;
};

// The frame is taken by value, so changing it leaves the shared kAuthorize as it was. The position
// must lie inside the frame.
TData WithByte(TData frame, std::size_t at, std::uint8_t value) {
  frame[at] = value;
  return frame;
}

// The size must not exceed the frame's own, or resize would add zero bytes instead of cutting.
TData Cut(TData frame, std::size_t size) {
  frame.resize(size);
  return frame;
}

// The sound frame that the spoiled cases start from: 23 bytes, with checksum 0x27 and length 5.
// The positions used below follow from its layout: 0 is the SOH, 6 the second checksum character,
// 10 the last length character, 11 the STX and 14 the first character of the code.
const TData kAuthorize = wire::EncodeFrame(HexBody("01 24 00 01 03"));

// Where the body can still be read, the verdict keeps what it says: a wrong checksum or length is
// reported together with the message and its fields. For the checksum case, 0x3F at position 6
// turns the field from 0x27 into 0x2F, while the body still adds up to 0x27. A frame that starts
// with SOH but lacks its end is Truncated, whereas an empty one has no SOH and is Malformed.
std::vector<VerdictCase> VerdictCases() {
  // missingByte counts body bytes from 0. The body 01 24 01 01 03 02 fills bytes 0 to 5, so the
  // preset's value is first missed at byte 6. The logon text announces five characters and has
  // two, which also ends the body at byte 5.
  return {
      {"Heartbeat", wire::EncodeFrame(TData{}), FrameVerdict::Ok, "Heartbeat"},
      {"IgnoredRequestCode", wire::EncodeFrame(HexBody("01 02 00")), FrameVerdict::UnknownCode,
       "UnknownCode apc=1 code=0x02 subcode=0"},
      {"CodeAboveTheCatalogue", wire::EncodeFrame(HexBody("01 32 00 01")), FrameVerdict::UnknownCode,
       "UnknownCode apc=1 code=0x32 subcode=0"},
      {"ReplyCodeOfNoMessage", wire::EncodeFrame(HexBody("01 83 00")), FrameVerdict::UnknownCode,
       "UnknownCode apc=1 code=0x83 subcode=0"},
      {"BadChecksum", WithByte(kAuthorize, 6, 0x3F), FrameVerdict::BadChecksum,
       "BadChecksum checksumField=0x2F checksum=0x27 message=AuthorizeRequest apc=1 subcode=0 fp=1 pos=3"},
      {"BadLength", WithByte(kAuthorize, 10, 0x36), FrameVerdict::BadLength,
       "BadLength lengthField=6 bodyLength=5 message=AuthorizeRequest apc=1 subcode=0 fp=1 pos=3"},
      {"RequestWithoutItsParameters", wire::EncodeFrame(HexBody("01 24 01 01 03 02")), FrameVerdict::Truncated,
       "Truncated apc=1 subcode=1 fp=1 pos=3 message=AuthorizeRequest missingByte=6"},
      // The first byte missing is named, also where a field of two (the preset's kind and
      // value) is cut before either.
      {"PresetCutBeforeItsKind", wire::EncodeFrame(HexBody("01 24 01 01 03")), FrameVerdict::Truncated,
       "Truncated apc=1 subcode=1 fp=1 pos=3 message=AuthorizeRequest missingByte=5"},
      {"LogonTextShorterThanItsLength", wire::EncodeFrame(HexBody("01 01 00 05 'AB'")), FrameVerdict::Truncated,
       "Truncated apc=1 subcode=0 message=Logon missingByte=6"},
      {"BodyWithoutHeader", wire::EncodeFrame(HexBody("01 24")), FrameVerdict::Truncated, "Truncated bodyLength=2"},
      {"FrameWithoutEtx", Cut(kAuthorize, 20), FrameVerdict::Truncated, "Truncated frameLength=20"},
      {"HeaderOnly", Cut(kAuthorize, 8), FrameVerdict::Truncated, "Truncated frameLength=8"},
      {"NoSoh", WithByte(kAuthorize, 0, 0x30), FrameVerdict::Malformed, "Malformed reason=no SOH at the start"},
      {"NoStx", WithByte(kAuthorize, 11, 0x30), FrameVerdict::Malformed, "Malformed reason=no STX after the header"},
      {"LetterInTheBody", WithByte(kAuthorize, 14, 'A'), FrameVerdict::Malformed,
       "Malformed reason=body character outside 0x30..0x3F"},
      {"OddBody", Cut(kAuthorize, kAuthorize.size() - 2), FrameVerdict::Truncated, "Truncated frameLength=21"},
      {"Empty", TData{}, FrameVerdict::Malformed, "Malformed reason=no SOH at the start"},
  };
}

class DecodeVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(DecodeVerdict, IsNamed) {
  const VerdictCase& c = GetParam();
  // The decimal places are left at their defaults, and DecodeFrame must give a verdict for any
  // input, the empty frame included, without throwing.
  const auto d = DecodeFrame(c.frame);
  EXPECT_EQ(d.verdict, c.verdict);
  EXPECT_EQ(d.summary, c.summary);
}

// The names go into the test names as they are, so each has to be unique and made of letters and
// digits.
std::string VerdictCaseName(const ::testing::TestParamInfo<VerdictCase>& param) { return param.param.name; }

// GoogleTest finds this by the type's namespace, so it must stay beside VerdictCase. Without it a
// failing case would be shown as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Frames, DecodeVerdict, ::testing::ValuesIn(VerdictCases()), VerdictCaseName);

// Differs from OddBody above, which has lost its ETX and so counts as cut short. Here SOH, STX and
// ETX are all in place, and only the count of characters between them is wrong.
TEST(DecodeVerdict, OddNumberOfBodyCharactersIsMalformed) {
  TData frame = kAuthorize;
  // end() - 1 is the ETX, so the extra character goes in before it and makes eleven body
  // characters. It is a valid nibble character, so the odd count is the only thing wrong with the
  // body.
  frame.insert(frame.end() - 1, 0x30);
  EXPECT_EQ(DecodeFrame(frame).verdict, FrameVerdict::Malformed);
}

}  // namespace
}  // namespace vantor::test
