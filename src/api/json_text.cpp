/*
 * Appends hexadecimal digits and WebSocket text frames to a caller's string, leaving what it
 * already holds in place.
 */
#include "api/json_text.h"

namespace vantor::api {

void AppendHex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t at = out.size();
  // Grows once, then fills in place: 0x0A becomes "0a".
  out.resize(at + 2 * bytes.size());
  char* p = out.data() + at;
  for (const std::uint8_t b : bytes) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 0xF];
  }
}

void AppendWebSocketTextFrame(std::string& out, std::string_view payload) {
  const std::uint64_t n = payload.size();
  out += static_cast<char>(0x81);  // FIN, text
  if (n < 126) {
    // The length takes its shortest form: 125 fits this byte, 300 is sent as 126, 1, 44.
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    // Highest byte first.
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(payload);
}

}  // namespace vantor::api
