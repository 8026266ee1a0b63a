/*
 * Checks the conversion between a message body and its frame on the line, the BCD numbers and
 * dates written into bodies, and the hex texts used to show frames. EncodeFrame is first pinned to
 * exact bytes, and FrameBody, LengthField and ChecksumField are then run on its output, so the
 * reading tests rest on the encoding ones. A frame is 13 bytes plus two for each body byte: SOH,
 * four fixed characters, two of checksum, four of length, STX, the body's nibbles and ETX. The BCD
 * helpers write into a body the caller has already sized and count positions from 1.
 */
#include "wire/frame_codec.h"

#include <gtest/gtest.h>

#include "common/errors.h"

using namespace vantor;
using namespace vantor::wire;

namespace {

// Takes ints so that the lists can be written as plain hex literals; each is cut to its low eight
// bits.
TData Bytes(std::initializer_list<int> v) {
  TData out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

const TData kLogonSuccessBody =
    Bytes({0x01, 0x81, 0x00, 0x03, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41,
           0x03, 0x81, 0x10, 0x20, 0x06, 0x08, 0x25, 0x01, 0x02, 0x02, 0x03, 0x59, 0x73, 0xA0});

}  // namespace

TEST(EncodeFrame, GoldenVectors) {
  struct Case {
    TData body;
    TData frame;
  };
  // Each nibble is sent as 0x30 plus its value, high nibble first, so 1A becomes 31 3A. The
  // checksum is the xor of the body bytes: 01 xor 81 = 80, sent as 38 30.
  const Case cases[] = {
      {{}, Bytes({0x01, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x02, 0x03})},
      {Bytes({0x1A}),
       Bytes({0x01, 0x30, 0x30, 0x30, 0x30, 0x31, 0x3A, 0x30, 0x30, 0x30, 0x31, 0x02, 0x31, 0x3A, 0x03})},
      {Bytes({0x01, 0x81}),
       Bytes({0x01, 0x30, 0x30, 0x30, 0x30, 0x38, 0x30, 0x30, 0x30, 0x30, 0x32, 0x02, 0x30, 0x31, 0x38, 0x31, 0x03})},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeFrame(c.body), c.frame);
}

TEST(EncodeFrame, ChecksumOfCancellingBytesIsZero) {
  const TData f = EncodeFrame(Bytes({0x55, 0x55}));
  EXPECT_EQ(f[5], 0x30);
  EXPECT_EQ(f[6], 0x30);
}

TEST(EncodeFrame, LongBodyLengthField) {
  const TData f = EncodeFrame(TData(300, 0x00));
  ASSERT_EQ(f.size(), 613u);
  // 300 is 0x012C, one nibble to a character, and the size is 13 + 2 * 300 = 613.
  EXPECT_EQ(TData(f.begin() + 7, f.begin() + 11), Bytes({0x30, 0x31, 0x32, 0x3C}));
}

TEST(EncodeFrame, BodyLongerThanTheLengthFieldIsRefused) {
  // The longest body still fits, with its exact length in the field.
  const TData longest = EncodeFrame(TData(kMaxBodySize, 0x00));
  EXPECT_EQ(longest.size(), kMaxFrameSize);
  EXPECT_EQ(TData(longest.begin() + 7, longest.begin() + 11), Bytes({0x3F, 0x3F, 0x3F, 0x3F}));
  // One more byte would wrap the field to 0.
  EXPECT_THROW(EncodeFrame(TData(kMaxBodySize + 1, 0x00)), Exception);
}

TEST(EncodeFrame, LogonSuccessFrame) {
  const TData f = EncodeFrame(kLogonSuccessBody);
  // 13 + 2 * 28 = 69, and the length 28 is 0x001C. The checksum characters 35 32 stand for 0x52,
  // the value BodyChecksum is held to further down.
  ASSERT_EQ(f.size(), 69u);
  EXPECT_EQ(f[5], 0x35);
  EXPECT_EQ(f[6], 0x32);
  EXPECT_EQ(TData(f.begin() + 7, f.begin() + 11), Bytes({0x30, 0x30, 0x31, 0x3C}));
}

// A receiver can find the end of a frame by looking for 0x03 alone, whatever the body holds. The
// body here has every byte value, 0x03 included.
TEST(EncodeFrame, OnlyEtxIsThree) {
  TData body(256);
  for (int i = 0; i < 256; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const TData f = EncodeFrame(body);
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    EXPECT_NE(f[i], 0x03) << i;
    EXPECT_NE(f[i], 0x00) << i;
    // Positions 0 and 11 are SOH and STX, the only bytes before the ETX that are not nibble
    // characters.
    if (i != 0 && i != 11) {
      EXPECT_TRUE(f[i] >= 0x30 && f[i] <= 0x3F) << i;
    }
  }
  EXPECT_EQ(f.back(), 0x03);
}

TEST(FrameBody, ReadsBackEveryBodyAndItsFields) {
  // Every byte value, the empty body and the longest body come back as they were written.
  TData every(256);
  for (int i = 0; i < 256; ++i) every[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (const TData& body : {TData{}, kLogonSuccessBody, every, TData(kMaxBodySize, 0xA5)}) {
    SCOPED_TRACE(body.size());
    const TData frame = EncodeFrame(body);
    ASSERT_EQ(FrameBody(frame), body);
    EXPECT_EQ(LengthField(frame), static_cast<int>(body.size()));
    EXPECT_EQ(ChecksumField(frame), BodyChecksum(body));
  }
  EXPECT_EQ(BodyChecksum(kLogonSuccessBody), 0x52);
}

TEST(FrameBody, NothingForAFrameThatIsNotLaidOutAsOne) {
  // A character that is no nibble character, wherever a nibble belongs, makes the frame
  // malformed: it has no body, and a field that holds one reads -1.
  const TData good = EncodeFrame(Bytes({0x01, 0x24, 0x00, 0x01, 0x02}));
  struct Case {
    const char* what;
    std::size_t at;  // the byte changed (good.size(): none, the frame cut instead)
    std::uint8_t value;
    int checksumField, lengthField;
  };
  const Case cases[] = {
      {"no SOH", 0, 0x30, 0x26, 5},
      {"a checksum character below 0x30", kChecksumOffset + 1, 0x2F, -1, 5},
      {"a length character above 0x3F", kLengthOffset + 3, 0x40, 0x26, -1},
      {"no STX", kStxOffset, 0x30, 0x26, 5},
      {"a body character that is a letter", kBodyOffset + 3, 'A', 0x26, 5},
      {"the last body character below 0x30", good.size() - 2, 0x04, 0x26, 5},
      {"no ETX", good.size() - 1, 0x30, 0x26, 5},
  };
  // The two fields are read apart from the rest of the frame: without its SOH, the frame has no
  // body but still gives checksum 0x26 and length 5. Only a bad character inside a field makes
  // that field -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TData bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(FrameBody(bad), std::nullopt);
    EXPECT_EQ(ChecksumField(bad), c.checksumField);
    EXPECT_EQ(LengthField(bad), c.lengthField);
  }
  // Cut short: an odd number of body characters, a header without its STX, no frame.
  TData odd(good.begin(), good.end() - 2);
  // The last body character and the ETX were cut and the ETX put back, which leaves nine
  // characters for five bytes.
  odd.push_back(kETX);
  EXPECT_EQ(FrameBody(odd), std::nullopt);
  EXPECT_EQ(FrameBody(TData(good.begin(), good.begin() + kStxOffset)), std::nullopt);
  // Ten bytes still include both checksum characters, yet the field reads -1 because the header is
  // not whole.
  EXPECT_EQ(ChecksumField(TData(good.begin(), good.begin() + kStxOffset - 1)), -1);
  EXPECT_EQ(FrameBody(TData{}), std::nullopt);
}

TEST(Bcd, ReadsWhatItWrites) {
  for (int v : {0, 7, 10, 45, 99}) EXPECT_EQ(FromBcd(ToBcd(v)), v) << v;
  // A nibble above 9 counts with its value.
  EXPECT_EQ(FromBcd(0x1F), 25);
  EXPECT_EQ(FromBcd(0xA0), 100);
  TData body(3);
  PutBcd(body, 1, 3, 123456);
  EXPECT_EQ(BcdNumber(body), 123456);
  EXPECT_EQ(BcdNumber(std::span<const std::uint8_t>(body).first(2)), 1234);
  EXPECT_EQ(BcdNumber({}), 0);
}

TEST(Bcd, ToBcdValues) {
  EXPECT_EQ(ToBcd(0), 0x00);
  EXPECT_EQ(ToBcd(9), 0x09);
  EXPECT_EQ(ToBcd(10), 0x10);
  EXPECT_EQ(ToBcd(45), 0x45);
  EXPECT_EQ(ToBcd(99), 0x99);
}

TEST(Bcd, PutBcdWritesLeadingDigits) {
  struct Case {
    int count;
    int value;
    TData expected;
  };
  // A value with too many digits keeps its leading ones, unlike a remainder: 12345 in two bytes is
  // 12 34. A shorter value is padded with zeros on the left.
  const Case cases[] = {
      {3, 1234, Bytes({0x00, 0x12, 0x34})},
      {1, 7, Bytes({0x07})},
      {2, 12345, Bytes({0x12, 0x34})},
      {3, 1234567, Bytes({0x12, 0x34, 0x56})},
      {6, 2147483647, Bytes({0x00, 0x21, 0x47, 0x48, 0x36, 0x47})},
  };
  for (const Case& c : cases) {
    // Filled with 0xEE so that a byte PutBcd failed to write would show.
    TData body(static_cast<std::size_t>(c.count), 0xEE);
    PutBcd(body, 1, c.count, c.value);
    EXPECT_EQ(body, c.expected) << c.value;
  }
}

TEST(Bcd, PutBcdAtPositionCountsFromOne) {
  TData body(6, 0);
  PutBcd(body, 3, 2, 4321);
  EXPECT_EQ(body, Bytes({0, 0, 0x43, 0x21, 0, 0}));
}

TEST(Bcd, NegativeValueIsAConversionError) {
  TData body(3, 0);
  EXPECT_THROW(PutBcd(body, 1, 3, -1), EConvertError);
  // The smallest int has no positive counterpart, so its sign cannot simply be turned.
  EXPECT_THROW(PutBcd(body, 1, 3, INT32_MIN), EConvertError);
  // The refused calls must leave the body untouched.
  EXPECT_EQ(body, TData(3, 0));
}

TEST(Bcd, DateAndTime) {
  TData body(7, 0);
  const TDateTime t = EncodeDateTime(2024, 3, 5, 9, 7, 45, 0);
  PutBcdDate(body, 1, t);
  PutBcdTime(body, 5, t);
  EXPECT_EQ(body, Bytes({0x20, 0x24, 0x03, 0x05, 0x09, 0x07, 0x45}));
}

TEST(Bcd, ZeroDateIsTheEpoch) {
  TData body(7, 0);
  // Day 0 of a TDateTime is 30 December 1899, so an unset date is written as a real date and not
  // as zeros.
  PutBcdDate(body, 1, 0.0);
  PutBcdTime(body, 5, 0.0);
  EXPECT_EQ(body, Bytes({0x18, 0x99, 0x12, 0x30, 0x00, 0x00, 0x00}));
}

TEST(HexDump, Rendering) {
  EXPECT_EQ(HexDump(Bytes({0x01, 0x30, 0x30})), "01-30-30.");
  EXPECT_EQ(HexDump(Bytes({0x0A})), "0A.");
  // The closing full stop comes only after at least one byte.
  EXPECT_EQ(HexDump(TData{}), "");
  EXPECT_EQ(HexDump(Bytes({0xAB, 0xCD})), "AB-CD.");
}

TEST(HexDump, FrameTextForms) {
  const TData f = Bytes({0x01, 0x30, 0x30});
  EXPECT_EQ(FrameText(f), "01 30 30");
  EXPECT_EQ(FrameTextHexDump(f), "30-31-20-33-30-20-33-30.");
  const std::string text = FrameText(f);
  // The dump is of the characters of the text, not of the frame's bytes: 01 is shown as "01",
  // whose characters are 30 31.
  EXPECT_EQ(FrameTextHexDump(f), HexDump(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}
