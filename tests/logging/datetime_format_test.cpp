#include "logging/datetime_format.h"

#include <gtest/gtest.h>

#include <string>

#include "common/datetime.h"

namespace vantor::logging {
namespace {

struct FormatCase {
  const char* format;
  const char* expected;
};

class FormatDateTimeTest : public ::testing::Test {
 protected:
  const TFormatSettings c_ = TFormatSettings::ForLocale("C");
  // Tuesday 5 March 2024, 09:05:03.007: every field a single digit or with a leading zero.
  const TDateTime value_ = EncodeDateTime(2024, 3, 5, 9, 5, 3, 7);
};

TEST_F(FormatDateTimeTest, Tokens) {
  const FormatCase cases[] = {
      {"yyyy", "2024"},
      {"yyy", "2024"},
      {"yy", "24"},
      {"mm", "03"},
      {"m", "3"},
      {"dd", "05"},
      {"d", "5"},
      {"hh", "09"},
      {"h", "9"},
      {"nn", "05"},
      {"n", "5"},
      {"ss", "03"},
      {"s", "3"},
      {"zzz", "007"},
      {"z", "7"},
      {"hh:nn:ss:zzz", "09:05:03:007"},
      {"HH:NN:SS:ZZZ", "09:05:03:007"},
      {"yyyy-mm-dd", "2024-03-05"},
      {"dd.mm.yy", "05.03.24"},
      {"hh:mm", "09:05"},  // m right after an hour is the minute
      {"hh:nn dd/mm", "09:05 05/03"},
      {"mmm mmmm", "Mar March"},
      {"ddd dddd", "Tue Tuesday"},
      {"'yyyy' yyyy", "yyyy 2024"},
      {"\"hh\"=hh", "hh=09"},
      {"'d'-'m'", "d-m"},
      {"'open", "open"},
      {"[x] #1", "[x] #1"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, value_, c_), c.expected);
  }
}

// No settings are passed here, so this must hold under whatever locale the default settings use.
TEST_F(FormatDateTimeTest, NumericTokensDoNotDependOnTheLocale) {
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value_), "2024-03-05 09:05:03.007");
}

// The middle dates lie on both sides of 30 December 1899, day zero of a TDateTime. Noon on the
// 29th has a time part before that day, where rounding the wrong way would name the wrong weekday.
TEST_F(FormatDateTimeTest, DayNamesAroundTheEpoch) {
  const struct {
    TDateTime value;
    const char* expected;
  } cases[] = {
      {EncodeDateTime(1800, 1, 1, 0, 0, 0, 0), "Wednesday 1"},
      {EncodeDateTime(1899, 12, 29, 12, 0, 0, 0), "Friday 29"},
      {EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), "Saturday 30"},
      {EncodeDateTime(1899, 12, 31, 0, 0, 0, 0), "Sunday 31"},
      {EncodeDateTime(2000, 2, 29, 0, 0, 0, 0), "Tuesday 29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(FormatDateTime("dddd d", c.value, c_), c.expected);
  }
}

TEST_F(FormatDateTimeTest, ShortDateAndLongTimeLeavingOutMidnight) {
  TFormatSettings settings = c_;
  settings.ShortDateFormat = "%d/%m/%Y";
  settings.LongTimeFormat = "%H:%M:%S";
  const FormatCase cases[] = {
      {"c", "05/03/2024 09:05:03"},
      {"ddddd", "05/03/2024"},
      {"[c]", "[05/03/2024 09:05:03]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, value_, settings), c.expected);
  }
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2024, 3, 5, 0, 0, 0, 0), settings), "05/03/2024");
  EXPECT_EQ(FormatDateTime("c", EncodeDateTime(2024, 3, 5, 0, 0, 1, 0), settings), "05/03/2024 00:00:01");
}

TEST_F(FormatDateTimeTest, CTakesItsPatternsFromTheLocale) {
  EXPECT_EQ(c_.ShortDateFormat, "%m/%d/%y");
  EXPECT_EQ(c_.LongTimeFormat, "%H:%M:%S");
  EXPECT_EQ(FormatDateTime("c", value_, c_), "03/05/24 09:05:03");
}

TEST(AppendClockTime, MatchesTheFormattedClockTime) {
  for (const TDateTime t :
       {EncodeDateTime(2024, 1, 2, 0, 0, 0, 0), EncodeDateTime(2024, 1, 2, 9, 5, 7, 3),
        EncodeDateTime(2024, 12, 31, 23, 59, 59, 999), EncodeDateTime(2001, 6, 15, 12, 30, 45, 120)}) {
    std::string out = "x";
    AppendClockTime(out, t);
    EXPECT_EQ(out, "x" + FormatDateTime("hh:nn:ss:zzz", t));
  }
}

}  // namespace
}  // namespace vantor::logging
