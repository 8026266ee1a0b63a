/*
 * Appends bytes as hexadecimal text, growing the string once and filling the new tail in place:
 * 0x3f becomes "3f".
 */
#include "api/json_text.h"

namespace vantor::api {

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (const std::uint8_t b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xF];
  }
}

}  // namespace vantor::api
