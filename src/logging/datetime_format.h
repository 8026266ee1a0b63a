#pragma once
// Delphi-style rendering of date-time values ("c", "yyyy-mm-dd", "hh:nn:ss:zzz", ...),
// the form in which the log writer stamps its lines.
#include <memory>
#include <string>

#include "common/datetime.h"

namespace vantor::logging {

// The locale data that the formatter draws on. The short date and the long time are
// strftime patterns; the locale supplies month and day names and the texts of those
// patterns (%b, %p and the like).
class TFormatSettings {
 public:
  // The LC_TIME locale of the environment (LC_ALL, LC_TIME, LANG), read once per
  // process. Falls back to the "C" locale when the environment names one that is not
  // installed.
  static const TFormatSettings& System();

  // The settings of a named locale such as "C" or "de_DE.UTF-8"; the "C" locale when
  // that one cannot be loaded.
  static TFormatSettings ForLocale(const char* name);

  std::string ShortDateFormat;  // strftime pattern, e.g. "%m/%d/%y"
  std::string LongTimeFormat;   // strftime pattern, e.g. "%H:%M:%S"

  // Renders one broken-down time with a strftime pattern in this locale.
  std::string Strftime(const std::string& pattern, const struct tm& tm) const;

 private:
  struct LocaleHandle;
  std::shared_ptr<LocaleHandle> locale_;
};

// Formats a date-time as Delphi's FormatDateTime does. Letters are matched without
// regard to case:
//   c          short date, then a space and the long time unless the time is 00:00:00
//   d dd       day of the month without / with a leading zero
//   ddd dddd   short / long day name; ddddd (or longer) the short date
//   m mm       month without / with a leading zero; as minutes right after an h or hh
//   mmm mmmm   short / long month name
//   yy yyyy    two-digit / four-digit year
//   h hh       hour (0..23) without / with a leading zero
//   n nn       minute; s ss second; z zzz millisecond without / with leading zeros
// Text between double or single quotes is copied without its quotes; every other
// character is copied as it stands.
std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& settings);

// The same in the environment's locale (TFormatSettings::System()).
std::string FormatDateTime(const std::string& format, TDateTime value);

// Appends the time of day as FormatDateTime("hh:nn:ss:zzz", value) gives it, without a
// string of its own: the head of every caption line of the traffic log.
void AppendClockTime(std::string& out, TDateTime value);

}  // namespace vantor::logging
