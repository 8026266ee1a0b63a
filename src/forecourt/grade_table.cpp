/*
 * Converts grades between their in-memory form and fixed 16-byte records, with the length at byte
 * 0, the characters at 1 to 12, the reserved byte at 13 and the little-endian price at 14.
 */
#include "forecourt/grade_table.h"

#include <algorithm>

#include "common/file_io.h"

namespace vantor::forecourt {

void TGradeDef::SetName(std::string_view value) {
  nameLength = static_cast<std::uint8_t>(std::min(value.size(), kGradeNameMax));
  // Bytes behind the new name keep their old values: "AB" set over "DIESEL" leaves "ABESEL" with
  // length 2, and operator== still compares them.
  std::copy_n(value.begin(), nameLength, nameChars.begin());
}

TGradeDef EmptyGradeDef() { return TGradeDef{}; }

TGradeDef MakeGradeDef(std::string_view name, std::uint16_t price) {
  TGradeDef g;
  g.SetName(name);
  g.price = price;
  return g;
}

void EncodeGradeDef(const TGradeDef& g, std::span<std::uint8_t, kGradeRecordSize> out) {
  out[0] = g.nameLength;
  std::copy(g.nameChars.begin(), g.nameChars.end(), out.begin() + 1);
  out[13] = g.reserved;
  PutLE16(out.data() + 14, g.price);
}

TGradeDef DecodeGradeDef(std::span<const std::uint8_t, kGradeRecordSize> in) {
  TGradeDef g;
  // A damaged length byte must not make the name reach past its 12 characters.
  g.nameLength = std::min<std::uint8_t>(in[0], kGradeNameMax);
  std::copy(in.begin() + 1, in.begin() + 13, g.nameChars.begin());
  g.reserved = in[13];
  g.price = GetLE16(in.data() + 14);
  return g;
}

}  // namespace vantor::forecourt
