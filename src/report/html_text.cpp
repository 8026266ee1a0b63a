/*
 * Turns raw text and numbers into the short strings the report's markup is built from, each
 * function working on its arguments alone.
 */
#include "report/html_text.h"

#include <cmath>
#include <cstdio>

#include "journal/entry.h"

namespace vantor::report {

// Escaping twice shows the entities themselves: & becomes &amp; and then &amp;amp;.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Without the cast, UTF-8 bytes from 0x80 up could be negative and be dropped as control
        // characters.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') break;
        if (c == 0x7F) break;
        out += c;
    }
  }
  return out;
}

std::string Cut(std::string_view text, std::size_t max) {
  if (max == 0) return {};
  std::size_t chars = 0, cutAt = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Remembers where the last kept character would start, leaving room for the ellipsis: "abcd"
    // with max 3 gives "ab…", while "abc" stays whole.
    if (chars == max - 1) cutAt = i;
    if (chars == max) return std::string(text.substr(0, cutAt)) + "…";
    ++chars;
  }
  return std::string(text);
}

std::string Number(double v, int decimals) {
  if (!std::isfinite(v)) return "–";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Duration(double ms) {
  if (!std::isfinite(ms) || ms < 0) return "–";
  // 2.5 gives "2.5 ms", 12.7 gives "13 ms".
  if (ms < 1000) return Number(ms, ms < 10 && ms != std::floor(ms) ? 1 : 0) + " ms";
  if (ms < 60000) return Number(ms / 1000, 3) + " s";
  const auto s = static_cast<long long>(ms / 1000);
  return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
}

std::string IsoTime(std::int64_t ms) { return ms == 0 ? std::string() : journal::IsoTime(ms); }

std::string Anchor(std::string_view prefix, std::uint64_t n) { return std::string(prefix) + std::to_string(n); }

}  // namespace vantor::report
