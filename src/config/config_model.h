#pragma once
// The forecourt layout shared by the simulator, the configuration dialog and the protocol
// server: up to 8 grades with a name and a unit price, 20 fuelling points ("lines") with up
// to 5 nozzles each bound to a grade, and the decimal places of unit price, volume and
// amount. The layout is kept in "init.dat" in the data folder; prices set by a POS arrive
// through "prices.tmp".
//
// Grade names are stored as bytes in ISO 8859-1 (Latin-1), one byte per character, as
// they stand in the file. The model never converts them; the window converts to and from
// its own text type.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/limits.h"

namespace vantor::config {

// The layout's sizes are the bounds of the table of limits (common/limits.h).
inline constexpr int kLineCount = limits::kPoint.Max();       // fuelling points (lines), numbered from 1
inline constexpr int kNozzleCount = limits::kNozzle.Max();    // nozzles of a line, numbered from 1
inline constexpr int kGradeCount = limits::kGradeSlot.Max();  // grade slots from 1; a grade id is the slot number
inline constexpr int kNameLength = limits::kGradeName.Max();  // characters of a grade name
inline constexpr int kMaxDecimals = limits::kDecimals.Max();  // decimal places of price, volume and amount

inline constexpr std::size_t kInitFileSize = 223;
inline constexpr const char* kInitFileName = "init.dat";
inline constexpr const char* kBadInitFileName = "init.dat.bad";
inline constexpr const char* kPricesFileName = "prices.tmp";

// A fixed-size table indexed from 1, as fuelling-point numbers, nozzle numbers and grade
// ids are: t[1] is the first element. An index of 0 or above N throws std::out_of_range.
template <typename T, std::size_t N>
class OneBasedArray {
 public:
  static constexpr std::size_t size() { return N; }
  T& operator[](std::size_t i) { return items_.at(i - 1); }
  const T& operator[](std::size_t i) const { return items_.at(i - 1); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  bool operator==(const OneBasedArray&) const = default;

 private:
  std::array<T, N> items_{};
};

// One configured fuelling point.
struct TMuxLine {
  // nozzle[n], n = 1..5: grade id (1..8) of nozzle n; 0 = nozzle n does not exist.
  OneBasedArray<std::uint8_t, kNozzleCount> nozzle;

  // True when at least one nozzle exists.
  bool GetActive() const;

  bool operator==(const TMuxLine&) const = default;
};

// A grade name as a short string: a length byte and 12 character bytes (Latin-1). The
// bytes after the length are kept as they are, so that a name that got shorter still has
// the tail of the older one behind it; they are written to init.dat as they stand and are
// never part of the name.
struct TGradeName {
  std::array<std::uint8_t, 1 + kNameLength> bytes{};

  // The length byte, at most 12 (a larger byte counts as 12).
  int Length() const;
  // The first Length() characters.
  std::string Str() const;
  bool Empty() const { return bytes[0] == 0; }
  // Sets the name to the first 12 bytes of text; the character bytes after it stay.
  void Assign(std::string_view text);
  // Makes the name empty (the slot is then not configured); the character bytes stay.
  void Clear() { bytes[0] = 0; }

  bool operator==(const TGradeName&) const = default;
};

// One grade slot.
struct TGrade {
  TGradeName name;          // empty: the slot is not configured
  std::uint16_t price = 0;  // 0..9999, in units of 10^-dpPrice of the currency

  // The unit price as a four-decimal fixed-point value (a count of 1/10000 units),
  // exactly price / 10^dpPrice: 995 with 3 decimals is 9950 (0.995). Decimal places
  // above 3 count as 3.
  std::int64_t GetPrice(int dpPrice) const;

  bool operator==(const TGrade&) const = default;
};

// The configuration of the process. The window owns one; tests make a fresh one each.
// Everything runs on the GUI thread, so nothing is locked.
class ConfigModel {
 public:
  OneBasedArray<TMuxLine, kLineCount> MuxLines;  // indexed by fuelling-point number
  OneBasedArray<TGrade, kGradeCount> Grades;     // indexed by grade id

  std::uint8_t dpPrice = 0;    // decimal places of the unit price, 0..3
  std::uint8_t dpLittres = 0;  // decimal places of the volume, 0..3
  std::uint8_t dpMoney = 0;    // decimal places of the amount, 0..3

  // Highest active line number, 0 when no line is active: the number of fuelling points
  // of the protocol server and of the window. Recomputed by LoadConfig.
  std::uint8_t NLines = 0;

  double PriceStep = 0;       // 10^-dpPrice, the value of one unit of TGrade::price
  int LittresFactor = 0;      // 10^dpLittres, turns a volume into its integer form
  std::string LittresFormat;  // display formats "%.0f".."%.3f", see FormatWith
  std::string PriceFormat;
  std::string MoneyFormat;

  std::string DataDir;  // data folder, ending in "/"

  // Receives the text of an error that LoadConfig handled itself (an init.dat that could
  // be opened but not read). The window shows it in a message box. May be empty.
  std::function<void(const std::string&)> OnError;

  // Replaces the layout by the contents of init.dat and refreshes the formats, factors
  // and POS prices. Returns true when the layout was read from init.dat, false when there
  // was none: the file is missing, or it could not be read and was moved aside to
  // init.dat.bad (the error then goes to OnError). The caller sets the default layout
  // when it gets false. Throws EInOutError when init.dat exists but cannot be opened,
  // and when prices.tmp cannot be read.
  bool LoadConfig();

  // Writes the layout to init.dat (223 bytes), replacing the file atomically. Nothing is
  // validated. Throws EInOutError on failure; the old file then stays as it was.
  void SaveConfig() const;

  // Applies prices.tmp: value k (k = 1..8) becomes the price of grade slot k when the
  // slot has a name and the value is not 0. A missing file or missing values change
  // nothing. Throws EInOutError when the file exists but cannot be read.
  void LoadPrices();

  // Sets PriceStep and PriceFormat from dpPrice; a value above 3 changes nothing.
  void SetPriceFormat();

  // 10^(dpMoney - dpPrice): the amount of a fuelling from its integer price.
  double MoneyFactor() const;
  // 10^dpMoney.
  double MoneyPower() const;
  // 10^dpLittres.
  double LittresPower() const;

  // The unit price of grade slot gradeId (1..8) as a four-decimal fixed-point value.
  std::int64_t PriceCur(int gradeId) const { return Grades[static_cast<std::size_t>(gradeId)].GetPrice(dpPrice); }

  // Highest active line number, 0 when none is active.
  std::uint8_t HighestActiveLine() const;

  // Sets the default layout: decimal places 3 (price), 2 (volume), 2 (amount); grades
  // "ULP" 1010, "PULP" 1025, "B20 Bio" 995, "Diesel" 1000, "LPG" 652, slots 6..8 empty
  // with price 0; lines 1..3 with nozzles 1..4 on grades 1..4, lines 4..5 with nozzle 1
  // on grade 5, every other nozzle absent. Formats and NLines follow at the next
  // LoadConfig.
  void SetDefaults();

  // The 223 bytes of init.dat for the current layout.
  std::array<std::uint8_t, kInitFileSize> Encode() const;

 private:
  // Takes the layout from init.dat bytes; a short image leaves the fields past its end
  // as they are. Clamps decimal places and name lengths.
  void Decode(std::span<const std::uint8_t> image);
  void MoveAsideBadInit(const std::string& error);
};

// The decimal places of unit price, volume and amount that an init.dat image holds,
// clamped to 0..3 as LoadConfig clamps them; nothing when the image is too short to
// hold them. For readers that need only these (the traffic log decoder).
struct DecimalsOfInit {
  std::uint8_t price = 0;
  std::uint8_t volume = 0;
  std::uint8_t amount = 0;
};
std::optional<DecimalsOfInit> ReadDecimalsOfInit(std::span<const std::uint8_t> image);

// Renders a four-decimal fixed-point value with one of the display formats "%.0f",
// "%.1f", "%.2f", "%.3f" (also "%.4f"), rounded half away from zero: "%.2f" of 12345 is
// "1.23". An empty format renders as an empty text (the formats are empty until the
// first LoadConfig). Throws EConvertError for any other format.
std::string FormatWith(const std::string& fmt, std::int64_t value4);

}  // namespace vantor::config
