#include "wire/frame_codec.h"

#include <cassert>
#include <cstdio>

#include "common/errors.h"

namespace vantor::wire {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Position counts from 1: two bytes at position 3 need a body of at least 3 - 1 + 2 = 4 bytes.
void CheckRange(const TData& body, int position, int count) {
  // A write outside the buffer is a programming error of a message builder.
  if (position < 1 || static_cast<std::size_t>(position - 1 + count) > body.size())
    throw Exception("BCD field outside the message body");
}

// Stores the decimal digit pairs of `digits` as bytes from offset position - 1.
void PutDigitPairs(TData& body, int position, const char* digits, int count) {
  // Does no check of its own: the caller has verified the range and supplies at least 2 * count
  // digits. The pair "25" becomes 2 * 16 + 5 = 0x25.
  for (int k = 0; k < count; ++k) {
    const int hi = digits[2 * k] - '0';
    const int lo = digits[2 * k + 1] - '0';
    body[static_cast<std::size_t>(position - 1 + k)] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
}

}  // namespace

const char* FrameFault(std::span<const std::uint8_t> frame) {
  if (frame.empty() || frame[0] != kSOH) return "no SOH at the start";
  for (std::size_t i = 1; i < frame.size() && i < kStxOffset; ++i)
    if (!IsNibbleChar(frame[i])) return "header character outside 0x30..0x3F";
  if (frame.size() <= kStxOffset) return nullptr;
  if (frame[kStxOffset] != kSTX) return "no STX after the header";
  for (std::size_t i = kBodyOffset; i + 1 < frame.size(); ++i)
    if (!IsNibbleChar(frame[i])) return "body character outside 0x30..0x3F";
  if (frame.back() != kETX && !IsNibbleChar(frame.back())) return "body character outside 0x30..0x3F";
  return nullptr;
}

TData EncodeFrame(std::span<const std::uint8_t> body) {
  const std::size_t n = body.size();
  if (n > kMaxBodySize) throw Exception("message body of " + std::to_string(n) + " bytes does not fit one frame");
  TData frame(2 * n + kFrameOverhead);
  frame[0] = kSOH;
  frame[1] = frame[2] = frame[3] = frame[4] = 0x30;
  PutLengthField(frame, 7, static_cast<std::uint16_t>(n));
  frame[11] = kSTX;
  std::uint8_t* out = frame.data() + kBodyOffset;
  for (std::uint8_t b : body) {
    *out++ = NibbleChar(b >> 4);
    *out++ = NibbleChar(b);
  }
  PutNibblePair(frame, kChecksumOffset, BodyChecksum(body));
  frame[2 * n + kBodyOffset] = kETX;
  return frame;
}

std::uint8_t BodyChecksum(std::span<const std::uint8_t> body) {
  std::uint8_t checksum = 0;
  for (std::uint8_t b : body) checksum ^= b;
  return checksum;
}

std::optional<TData> FrameBody(std::span<const std::uint8_t> frame) {
  if (FrameFault(frame) || frame.size() < kFrameOverhead || frame.back() != kETX) return std::nullopt;
  const std::size_t chars = frame.size() - kFrameOverhead;
  if (chars % 2 != 0) return std::nullopt;
  TData body(chars / 2);
  for (std::size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<std::uint8_t>(DecodeNibblePair(frame[kBodyOffset + 2 * i], frame[kBodyOffset + 2 * i + 1]));
  return body;
}

int ChecksumField(std::span<const std::uint8_t> frame) {
  if (frame.size() < kStxOffset) return -1;
  return DecodeNibblePair(frame[kChecksumOffset], frame[kChecksumOffset + 1]);
}

int LengthField(std::span<const std::uint8_t> frame) {
  if (frame.size() < kStxOffset) return -1;
  const int high = DecodeNibblePair(frame[kLengthOffset], frame[kLengthOffset + 1]);
  const int low = DecodeNibblePair(frame[kLengthOffset + 2], frame[kLengthOffset + 3]);
  return high < 0 || low < 0 ? -1 : high * 256 + low;
}

void PutNibblePair(TData& buffer, std::size_t offset, std::uint8_t value) {
  // Asserts vanish in builds with NDEBUG, so the caller has to guarantee the room.
  assert(offset + 1 < buffer.size());
  buffer[offset] = NibbleChar(value >> 4);
  buffer[offset + 1] = NibbleChar(value);
}

// A length of 300 is 0x012C and goes out as 30 31 32 3C.
void PutLengthField(TData& buffer, std::size_t offset, std::uint16_t value) {
  assert(offset + 3 < buffer.size());
  buffer[offset] = NibbleChar(value >> 12);
  buffer[offset + 1] = NibbleChar(value >> 8);
  buffer[offset + 2] = NibbleChar(value >> 4);
  buffer[offset + 3] = NibbleChar(value);
}

std::uint8_t ToBcd(int value) {
  // Out-of-range values wrap to their last two digits: 123 becomes 23 and -1 becomes 99. PutBcd
  // differs, as it keeps the leading digits.
  if (value < 0 || value > 99) value = ((value % 100) + 100) % 100;
  return static_cast<std::uint8_t>((value / 10) * 16 + value % 10);
}

std::int64_t BcdNumber(std::span<const std::uint8_t> bcd) {
  std::int64_t value = 0;
  for (std::uint8_t b : bcd) value = value * 100 + FromBcd(b);
  return value;
}

void PutBcd(TData& body, int position, int count, std::int32_t value) {
  CheckRange(body, position, count);
  // Render with at least 2*count digits; a longer number keeps its leading digits.
  const std::int64_t magnitude = value < 0 ? -static_cast<std::int64_t>(value) : value;
  const std::string digits = std::to_string(magnitude);
  // With count 2, 42 is padded to "0042" and stored as 00 42, while 12345 is stored as 12 34.
  const std::size_t width = static_cast<std::size_t>(2 * count);
  std::string text = digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
  if (value < 0) {
    // The minus sign lands in the first pair, which is no hexadecimal number.
    throw EConvertError("'-" + text.substr(0, 1) + "' is not a valid BCD value");
  }
  PutDigitPairs(body, position, text.data(), count);
}

void PutBcdDate(TData& body, int position, TDateTime value) {
  CheckRange(body, position, 4);
  const DecodedDateTime d = DecodeDateTime(value);
  // Eight digits and the terminating zero.
  char digits[9];
  std::snprintf(digits, sizeof digits, "%04d%02d%02d", d.year, d.month, d.day);
  PutDigitPairs(body, position, digits, 4);
}

void PutBcdTime(TData& body, int position, TDateTime value) {
  CheckRange(body, position, 3);
  const DecodedDateTime d = DecodeDateTime(value);
  char digits[7];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d", d.hour, d.minute, d.second);
  PutDigitPairs(body, position, digits, 3);
}

void AppendHexDump(std::string& out, std::span<const std::uint8_t> bytes) {
  // Without this return, the final out.back() would overwrite the last character of the text
  // already there.
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  // Three characters per byte, the separator included: 01 30 gives "01-30.".
  out.resize(at + bytes.size() * 3);
  char* p = out.data() + at;
  for (std::uint8_t b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0x0F];
    *p++ = '-';
  }
  out.back() = '.';
}

std::string HexDump(std::span<const std::uint8_t> bytes) {
  std::string out;
  AppendHexDump(out, bytes);
  return out;
}

std::string FrameText(std::span<const std::uint8_t> frame) {
  std::string out;
  if (frame.empty()) return out;
  // There is one blank fewer than there are bytes; for an empty frame the subtraction would wrap
  // around, hence the return above.
  out.resize(frame.size() * 3 - 1);
  char* p = out.data();
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i) *p++ = ' ';
    *p++ = kHex[frame[i] >> 4];
    *p++ = kHex[frame[i] & 0x0F];
  }
  return out;
}

void AppendFrameTextHexDump(std::string& out, std::span<const std::uint8_t> frame) {
  // Each frame byte is two hex digit characters, and bytes are separated by a blank
  // (0x20); every character then shows as its own two hex digits: "3H-3L-" per byte
  // and "20-" between bytes.
  if (frame.empty()) return;
  const std::size_t at = out.size();
  // Nine characters per byte, three for each of its two digits and three for the blank, less the
  // blank the first byte lacks: 01 30 gives the 15 characters "30-31-20-33-30.".
  out.resize(at + frame.size() * 9 - 3);
  char* p = out.data() + at;
  // Captures p by reference, so each call carries on where the last one stopped.
  auto put = [&p](std::uint8_t c) {
    *p++ = kHex[c >> 4];
    *p++ = kHex[c & 0x0F];
    *p++ = '-';
  };
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i) put(' ');
    put(static_cast<std::uint8_t>(kHex[frame[i] >> 4]));
    put(static_cast<std::uint8_t>(kHex[frame[i] & 0x0F]));
  }
  out.back() = '.';
}

std::string FrameTextHexDump(std::span<const std::uint8_t> frame) {
  std::string out;
  AppendFrameTextHexDump(out, frame);
  return out;
}

}  // namespace vantor::wire
