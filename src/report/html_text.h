#pragma once
// Text made safe for HTML and SVG (both XML-like), and the small figures both show.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::report {

// `text` with &, <, >, " and ' escaped, and the control characters but tab and line feed
// (which XML does not allow) left out.
std::string Escaped(std::string_view text);
// At most `max` characters (UTF-8 aware: a character is never cut), "…" at the end when cut.
std::string Cut(std::string_view text, std::size_t max);
// "1.234 s", "850 ms", "2 min 5 s".
std::string Duration(double ms);
// "12.3" with one decimal, "1 234" for large whole numbers... kept plain: "12", "12.5".
std::string Number(double v, int decimals = 0);
// An ISO 8601 UTC time with milliseconds ("2026-12-15T10:04:05.123Z"); "" for 0.
std::string IsoTime(std::int64_t ms);
// "s3" from 3: an anchor name made of a prefix and a number.
std::string Anchor(std::string_view prefix, std::uint64_t n);

}  // namespace vantor::report
