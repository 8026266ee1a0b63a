/*
 * Renders date-times by scanning a format string token by token. Numbers are written directly,
 * while names and the locale's own patterns go through strftime with a broken-down time prepared
 * once per call. The settings carry the locale handle they were made with, and System keeps one
 * shared set for the whole process.
 */
#include "logging/datetime_format.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <ctime>
#include <vector>

namespace vantor::logging {

// Owns one locale object and frees it once. Copying is forbidden because two owners would free it
// twice; copies of the settings share the handle through their shared_ptr instead.
struct TFormatSettings::LocaleHandle {
  locale_t loc{};
  LocaleHandle() = default;
  LocaleHandle(const LocaleHandle&) = delete;
  LocaleHandle& operator=(const LocaleHandle&) = delete;
  ~LocaleHandle() {
    if (loc != locale_t{}) freelocale(loc);
  }
};

TFormatSettings TFormatSettings::ForLocale(const char* name) {
  TFormatSettings settings;
  auto handle = std::make_shared<LocaleHandle>();
  handle->loc = newlocale(LC_TIME_MASK, name, locale_t{});
  if (handle->loc == locale_t{}) handle->loc = newlocale(LC_TIME_MASK, "C", locale_t{});
  if (handle->loc != locale_t{}) {
    settings.ShortDateFormat = nl_langinfo_l(D_FMT, handle->loc);
    settings.LongTimeFormat = nl_langinfo_l(T_FMT, handle->loc);
  } else {
    // Out of memory for even the "C" locale: use its patterns with the global locale.
    settings.ShortDateFormat = "%m/%d/%y";
    settings.LongTimeFormat = "%H:%M:%S";
  }
  settings.locale_ = std::move(handle);
  return settings;
}

const TFormatSettings& TFormatSettings::System() {
  static const TFormatSettings settings = ForLocale("");
  return settings;
}

// Settings without a loaded locale fall back to the global one. The buffer starts at 128 bytes and
// is tried at up to 131072; after that the result is empty.
std::string TFormatSettings::Strftime(const std::string& pattern, const struct tm& tm) const {
  if (pattern.empty()) return {};
  const locale_t loc = locale_ ? locale_->loc : locale_t{};
  // strftime reports 0 both for a buffer that is too small and for an empty result, so
  // the buffer grows a few times before the result is taken as empty.
  std::vector<char> buffer(128);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const std::size_t n = loc != locale_t{} ? strftime_l(buffer.data(), buffer.size(), pattern.c_str(), &tm, loc)
                                            : std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &tm);
    if (n > 0) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Pads with zeros up to the width but never cuts: 7 at width 2 gives "07", 123 stays "123".
void AppendNumber(std::string& out, int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// The broken-down form that strftime needs, including the weekday and the day of the year.
struct tm ToTm(const DecodedDateTime& dt) {
  struct tm tm {};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.hour;
  tm.tm_min = dt.minute;
  tm.tm_sec = dt.second;
  // Whole days at midnight, from which the weekday follows: day 1 gives (1 + 7 + 6) % 7 = 0, a
  // Sunday. The added 7 keeps the result from going negative for days before day 0.
  const auto day = static_cast<std::int64_t>(EncodeDateTime(dt.year, dt.month, dt.day, 0, 0, 0, 0));
  const auto newYear = static_cast<std::int64_t>(EncodeDateTime(dt.year, 1, 1, 0, 0, 0, 0));
  // Day 0, 30 December 1899, was a Saturday (tm_wday 6).
  tm.tm_wday = static_cast<int>(((day % 7) + 7 + 6) % 7);
  tm.tm_yday = static_cast<int>(day - newYear);
  return tm;
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings) {
  const DecodedDateTime dt = DecodeDateTime(value);
  const struct tm tm = ToTm(dt);
  std::string out;
  out.reserve(format.size() + 16);
  char lastToken = ' ';
  const std::size_t n = format.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = format[i];
    if (c == '"' || c == '\'') {
      std::size_t close = format.find(c, i + 1);
      // A quote that is never closed takes in the rest of the format.
      if (close == std::string::npos) close = n;
      out.append(format, i + 1, close - i - 1);
      i = close < n ? close + 1 : n;
      continue;
    }
    char token = ToUpperAscii(c);
    // Separators leave lastToken as it was, which is how the "mm" in "hh:mm" still sees the hour
    // before the colon.
    if (token < 'A' || token > 'Z') {
      out += c;
      ++i;
      continue;
    }
    // A run of the same character forms one token: "yyyy", "zzz", "mmmm".
    std::size_t count = 1;
    while (i + count < n && format[i + count] == c) ++count;
    if (token == 'M' && lastToken == 'H') token = 'N';  // "hh:mm" shows minutes
    // Stores the token after the change to minutes, so in "hh:mm mm" the second "mm" is the month
    // again.
    lastToken = token;
    switch (token) {
      case 'C':
        out += settings.Strftime(settings.ShortDateFormat, tm);
        // Milliseconds are not looked at: half a second past midnight prints the date alone.
        if (dt.hour != 0 || dt.minute != 0 || dt.second != 0) {
          out += ' ';
          out += settings.Strftime(settings.LongTimeFormat, tm);
        }
        break;
      case 'Y':
        // The year 2007 gives "07" for both "y" and "yy", and "2007" from three letters on.
        if (count <= 2)
          AppendNumber(out, dt.year % 100, 2);
        else
          AppendNumber(out, dt.year, 4);
        break;
      case 'M':
        if (count <= 2)
          AppendNumber(out, dt.month, static_cast<int>(count));
        else
          out += settings.Strftime(count == 3 ? "%b" : "%B", tm);
        break;
      case 'D':
        if (count <= 2)
          AppendNumber(out, dt.day, static_cast<int>(count));
        else if (count <= 4)
          out += settings.Strftime(count == 3 ? "%a" : "%A", tm);
        else
          out += settings.Strftime(settings.ShortDateFormat, tm);
        break;
      case 'H': AppendNumber(out, dt.hour, count == 1 ? 1 : 2); break;
      case 'N': AppendNumber(out, dt.minute, count == 1 ? 1 : 2); break;
      case 'S': AppendNumber(out, dt.second, count == 1 ? 1 : 2); break;
      // Two letters already give three digits: 42 ms is "42" for "z" and "042" for "zz" or "zzz".
      case 'Z': AppendNumber(out, dt.msec, count == 1 ? 1 : 3); break;
      default:
        // Letters without a meaning are copied, one at a time.
        out += c;
        // The whole run was counted, so without this the repeats of such a letter would be
        // skipped.
        count = 1;
        break;
    }
    i += count;
  }
  return out;
}

std::string FormatDateTime(const std::string& format, TDateTime value) {
  return FormatDateTime(format, value, TFormatSettings::System());
}

// Fills a fixed array of 12 characters, such as "09:05:07:042", without parsing a format or
// touching a locale. Each digit is split off by division, so the parts must lie in their normal
// ranges.
void AppendClockTime(std::string& out, TDateTime value) {
  const DecodedDateTime d = DecodeDateTime(value);
  const auto digit = [](int v) { return static_cast<char>('0' + v); };
  const char text[12] = {digit(d.hour / 10),   digit(d.hour % 10),      ':',
                         digit(d.minute / 10), digit(d.minute % 10),    ':',
                         digit(d.second / 10), digit(d.second % 10),    ':',
                         digit(d.msec / 100),  digit(d.msec / 10 % 10), digit(d.msec % 10)};
  out.append(text, sizeof text);
}

}  // namespace vantor::logging
