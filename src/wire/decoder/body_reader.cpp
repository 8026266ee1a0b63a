#include "wire/decoder/body_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "wire/frame_codec.h"

namespace vantor::wire::decoder {

// Bcd and BcdNumber read through here, so this one check covers them too. Some readers call it for
// the check alone and drop the result, to demand that a last byte is present.
int BodyReader::Plain(std::size_t i) const {
  if (!Has(i)) throw BodyTooShort{i};
  return body_[i];
}

int BodyReader::Bcd(std::size_t i) const { return FromBcd(static_cast<std::uint8_t>(Plain(i))); }

std::int64_t BodyReader::BcdNumber(std::size_t i, int count) const {
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  if (i + n > body_.size()) throw BodyTooShort{std::max(i, body_.size())};
  return wire::BcdNumber(body_.subspan(i, n));
}

namespace {

FrameField MakeField(std::string name, std::string value, FieldKind kind) {
  FrameField f;
  f.name = std::move(name);
  f.value = std::move(value);
  f.kind = kind;
  return f;
}

}  // namespace

FrameField TextField(std::string name, std::string text) {
  return MakeField(std::move(name), std::move(text), FieldKind::Text);
}

FrameField NumberField(std::string name, std::int64_t value) {
  FrameField f = MakeField(std::move(name), std::to_string(value), FieldKind::Number);
  f.number = value;
  return f;
}

FrameField DecimalField(std::string name, std::string text) {
  return MakeField(std::move(name), std::move(text), FieldKind::Decimal);
}

FrameField CharsField(std::string name, std::span<const std::uint8_t> chars) {
  FrameField f = MakeField(std::move(name), Fields::Quoted(chars), FieldKind::Chars);
  f.chars.assign(chars.begin(), chars.end());
  return f;
}

FrameField ListField(std::string name, std::vector<FrameField> items) {
  std::string text;
  // The text has to be joined before the items are moved into the field below.
  for (const FrameField& item : items) {
    if (!text.empty()) text += ',';
    text += item.value;
  }
  FrameField f = MakeField(std::move(name), std::move(text), FieldKind::List);
  f.items = std::move(items);
  return f;
}

FrameField RecordField(std::string text, std::vector<FrameField> parts) {
  FrameField f = MakeField({}, std::move(text), FieldKind::Record);
  f.items = std::move(parts);
  return f;
}

void Fields::AddFp(int fp) {
  FrameField field = NumberField("fp", fp);
  // Only the text changes; number stays 0, which is what the JSON writes.
  if (fp == 0) field.value = "all";
  Add(std::move(field));
  // The first point added wins, since fp_ is negative only until then.
  if (fp_ < 0) fp_ = fp;
}

FrameField Fields::Volume(std::string name, std::int64_t value) const {
  return DecimalField(std::move(name), Scaled(value, dp_.volume));
}

FrameField Fields::Amount(std::string name, std::int64_t value) const {
  return DecimalField(std::move(name), Scaled(value, dp_.amount));
}

FrameField Fields::Price(std::string name, std::int64_t value) const {
  return DecimalField(std::move(name), Scaled(value, dp_.price));
}

std::string Fields::Scaled(std::int64_t value, int decimals) {
  if (decimals <= 0) return std::to_string(value);
  std::int64_t power = 1;
  for (int k = 0; k < decimals; ++k) power *= 10;
  std::string frac = std::to_string(value % power);
  // As text the remainder loses its leading zeros, so they are put back: 5 with 3 decimals has
  // remainder "5", padded to "005", giving "0.005".
  frac.insert(0, static_cast<std::size_t>(decimals) - frac.size(), '0');
  return std::to_string(value / power) + "." + frac;
}

std::string Fields::Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
  return text;
}

std::string Fields::HexBytes(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    out += text;
  }
  return out;
}

std::string Fields::Quoted(std::span<const std::uint8_t> bytes) {
  std::string out = "\"";
  for (std::uint8_t b : bytes) {
    // Escaping control bytes such as a newline keeps the value on one line, and escaping the quote
    // and the backslash keeps it unambiguous: 0x22 becomes \x22.
    if (b >= 0x20 && b <= 0x7E && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", b);
      out += text;
    }
  }
  return out + "\"";
}

namespace {

// Numbers without an entry, such as 3, 8 and 11, come out of StateText as "unknown(3)" and so on.
constexpr std::array<std::pair<int, const char*>, 11> kStates{{
    {0, "Unconfigured"},
    {1, "Closed"},
    {2, "Idle"},
    {4, "Calling"},
    {5, "PreAuthorized"},
    {6, "Starting"},
    {7, "StartingPaused"},
    {9, "Fuelling"},
    {10, "FuellingPaused"},
    {12, "Unavailable"},
    {13, "UnavailableCalling"},
}};

// Substate bits 0..7.
constexpr std::array<const char*, 8> kSubstateBits{"lockedByPOS",   "isSupervised",   "offLine",         "eStopped",
                                                   "hasFreeBuffer", "isInErrorState", "hasActiveGrades", "isPreset"};

}  // namespace

std::string StateText(int state) {
  for (const auto& [number, name] : kStates)
    if (number == state) return std::string(name) + "(" + std::to_string(state) + ")";
  return "unknown(" + std::to_string(state) + ")";
}

// 0x05 has bits 0 and 2 set and gives "0x05(lockedByPOS|offLine)"; no bits set gives "0x00()".
std::string SubstatesText(int substates) {
  std::string names;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(substates & (1 << bit))) continue;
    if (!names.empty()) names += '|';
    names += kSubstateBits[static_cast<std::size_t>(bit)];
  }
  return Fields::Hex2(substates) + "(" + names + ")";
}

}  // namespace vantor::wire::decoder
