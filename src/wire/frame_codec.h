#pragma once
// The frame format of the APC channels and the field encoders that message builders use.
//
// A frame is SOH, four '0', the XOR checksum of the body as two nibble characters, the
// body length as four nibble characters, STX, every body byte as two nibble characters
// (0x30 + nibble, high nibble first) and ETX. Apart from SOH, STX and ETX every frame
// byte lies in 0x30..0x3F, so ETX only ever ends a frame.
//
// BCD writers take positions counted from 1; nibble writers take 0-based offsets. No
// writer grows its buffer: the caller sizes the body first.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/datetime.h"
#include "common/types.h"

namespace vantor::wire {

inline constexpr std::uint8_t kSOH = 0x01;
inline constexpr std::uint8_t kSTX = 0x02;
inline constexpr std::uint8_t kETX = 0x03;
// Header (SOH, four '0', checksum, length, STX) and trailer (ETX) around the body.
inline constexpr std::size_t kFrameOverhead = 13;
// The longest body the 16-bit length field can describe, and the longest frame.
inline constexpr std::size_t kMaxBodySize = 65535;
inline constexpr std::size_t kMaxFrameSize = 2 * kMaxBodySize + kFrameOverhead;

// Where the fields lie in a frame: the checksum (two nibble characters), the length
// (four), STX, and the body's first nibble character.
inline constexpr std::size_t kChecksumOffset = 5;
inline constexpr std::size_t kLengthOffset = 7;
inline constexpr std::size_t kStxOffset = 11;
inline constexpr std::size_t kBodyOffset = 12;

// The nibble encoding, the one rule for every reader of frames (the receive path, the
// decoder, the faults, the counters, the test clients): a nibble v travels as the
// character 0x30 + v, and any other character where a nibble belongs makes the frame
// malformed.
constexpr bool IsNibbleChar(std::uint8_t c) { return c >= 0x30 && c <= 0x3F; }
constexpr std::uint8_t NibbleChar(unsigned v) { return static_cast<std::uint8_t>(0x30 + (v & 0x0F)); }
// The byte two nibble characters carry, high first; -1 when either is not a nibble
// character.
constexpr int DecodeNibblePair(std::uint8_t high, std::uint8_t low) {
  return IsNibbleChar(high) && IsNibbleChar(low) ? (high - 0x30) * 16 + (low - 0x30) : -1;
}

// Whether a frame (SOH up to and including ETX, or the beginning of one) is laid out as a
// frame: SOH first, STX after the header, nibble characters everywhere else. Null when it
// is, else the reason. The checksum and length fields are not judged here (a frame whose
// fields are wrong is still taken apart). A frame too short to hold its STX passes: how
// long it must be is for the caller.
const char* FrameFault(std::span<const std::uint8_t> frame);

// Builds the frame of a body. A body longer than kMaxBodySize throws Exception: its
// length field would lie.
TData EncodeFrame(std::span<const std::uint8_t> body);

// The checksum of a body as its frame carries it: the XOR of the body's bytes.
std::uint8_t BodyChecksum(std::span<const std::uint8_t> body);

// The body a frame (SOH up to and including ETX) carries, its nibble pairs decoded.
// Nothing for a frame that is not laid out as one (FrameFault), that does not end in ETX
// after a whole header, or whose body characters are odd in number. The checksum and
// length fields are not judged (see ChecksumField, LengthField).
std::optional<TData> FrameBody(std::span<const std::uint8_t> frame);

// The checksum and length fields of a frame with a whole header, as written; -1 when a
// field holds a character that is not a nibble character.
int ChecksumField(std::span<const std::uint8_t> frame);
int LengthField(std::span<const std::uint8_t> frame);

// Writes the two nibble characters of value at buffer[offset] and buffer[offset + 1].
void PutNibblePair(TData& buffer, std::size_t offset, std::uint8_t value);

// Writes a 16-bit value as four nibble characters, most significant first.
void PutLengthField(TData& buffer, std::size_t offset, std::uint16_t value);

// Packed BCD byte of 0..99: tens in the high nibble.
std::uint8_t ToBcd(int value);

// A packed BCD byte as the program reads it: ten times its high nibble plus its low one
// (a nibble above 9 counts with its value, as the controller reads it).
constexpr int FromBcd(std::uint8_t b) { return 10 * (b >> 4) + (b & 0x0F); }
// The number packed BCD bytes carry, most significant first.
std::int64_t BcdNumber(std::span<const std::uint8_t> bcd);

// Writes value as count packed BCD bytes (2 * count digits) from body position
// `position` (counted from 1). A value with more digits keeps its leading 2 * count
// digits. A negative value throws EConvertError; pairs before the failing one stay written.
void PutBcd(TData& body, int position, int count, std::int32_t value);

// Writes the date of value as four BCD bytes: century, year of century, month, day.
void PutBcdDate(TData& body, int position, TDateTime value);

// Writes the time of day of value as three BCD bytes: hour, minute, second.
void PutBcdTime(TData& body, int position, TDateTime value);

// Log rendering: two upper-case hex digits per byte joined by '-', the last '-' replaced
// by '.'. No bytes give the empty text.
std::string HexDump(std::span<const std::uint8_t> bytes);

// The text form of received bytes: two upper-case hex digits per byte, separated by
// single blanks ("01 30 30"). This is how a received frame appears in the error lines
// of the receive path.
std::string FrameText(std::span<const std::uint8_t> frame);

// HexDump of the characters of FrameText(frame), computed without building the text:
// the frame 01 30 30 gives 30-31-20-33-30-20-33-30. This is the "RX" log line.
std::string FrameTextHexDump(std::span<const std::uint8_t> frame);

// The same two renderings appended to a text, for a log line built in place.
void AppendHexDump(std::string& out, std::span<const std::uint8_t> bytes);
void AppendFrameTextHexDump(std::string& out, std::span<const std::uint8_t> frame);

}  // namespace vantor::wire
