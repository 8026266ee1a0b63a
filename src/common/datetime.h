#pragma once
// Date-time values as OLE Automation dates: days since 30 December 1899 as an IEEE
// double, the fraction being the time of day. This is the layout of the date fields of
// the transaction file, so it is kept as the in-memory form too. Values are local time.
#include <cstdint>

namespace vantor {

using TDateTime = double;

struct DecodedDateTime {
  int year = 1899;
  int month = 12;
  int day = 30;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int msec = 0;
};

// Splits a date-time into its calendar parts. Values that are not finite or lie outside
// the years 1..9999 (for example from a damaged file) decode as 30 December 1899 00:00.
DecodedDateTime DecodeDateTime(TDateTime value);

// Builds a date-time from calendar parts (no range checks beyond the arithmetic).
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);

// The current local date and time.
TDateTime Now();

}  // namespace vantor
