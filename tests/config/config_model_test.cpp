/*
 * Checks how the configuration model reads and writes init.dat, a fixed 223-byte layout of grades,
 * nozzle lines and decimals, and how prices.tmp is laid over it. Expected files come from
 * InitImage, which places the bytes by hand, so an error shared by the model's save and load still
 * shows. ConfigModelTest works in a temporary folder, and Fresh makes a second model on it, so
 * that state passes between the two through files alone. Formats and factors derive from the
 * decimals: a successful load refreshes them, while a test that sets dpPrice directly calls
 * SetPriceFormat before it reads PriceFormat.
 */
#include "config/config_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors.h"
#include "support/temp_dir.h"

namespace vantor::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// An ASSERT needs a function that returns void, and a failure here leaves just this helper: the
// test is marked failed but goes on.
void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Low byte first, as the file stores its 16-bit values: 1200 is 0x04B0 and becomes B0 04.
Bytes Words(std::initializer_list<std::uint16_t> values) {
  Bytes out;
  for (std::uint16_t v : values) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

// An init.dat built by hand from the file layout, independent of the code under test.
class InitImage {
 public:
  // 8 grades of 15 bytes, 20 lines of 5 and 3 decimals make 120 + 100 + 3 = 223.
  InitImage() : bytes_(223, 0) {}

  // Grade k: the length byte, the character bytes as given (up to 12) and the price.
  InitImage& Grade(int k, std::uint8_t length, std::string_view chars, std::uint16_t price) {
    // Grades count from 1: grade 3 starts at 15 * 2 = 30, with its length at 30, its characters at
    // 31 to 42 and its price at 43 and 44.
    const std::size_t at = 15 * static_cast<std::size_t>(k - 1);
    bytes_[at] = length;
    // The copy stops at 12 characters so that a long name cannot run into the price. The length
    // byte is not tied to what is copied, which lets a test write one that disagrees.
    std::memcpy(bytes_.data() + at + 1, chars.data(), std::min<std::size_t>(chars.size(), 12));
    bytes_[at + 13] = static_cast<std::uint8_t>(price & 0xFF);
    bytes_[at + 14] = static_cast<std::uint8_t>(price >> 8);
    return *this;
  }
  InitImage& Grade(int k, std::string_view name, std::uint16_t price) {
    return Grade(k, static_cast<std::uint8_t>(name.size()), name, price);
  }
  InitImage& Nozzle(int line, int n, std::uint8_t grade) {
    bytes_[120 + 5 * static_cast<std::size_t>(line - 1) + static_cast<std::size_t>(n - 1)] = grade;
    return *this;
  }
  InitImage& Decimals(std::uint8_t price, std::uint8_t volume, std::uint8_t money) {
    bytes_[220] = price;
    bytes_[221] = volume;
    bytes_[222] = money;
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }
  // A smaller size cuts the image to make a short file. It must not exceed 223, as the range would
  // run past the end of bytes_.
  void WriteTo(const fs::path& path, std::size_t size = 223) const {
    WriteBytes(path, Bytes(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size)));
  }

 private:
  Bytes bytes_;
};

InitImage DefaultImage() {
  InitImage img;
  img.Grade(1, "ULP", 1010)
      .Grade(2, "PULP", 1025)
      .Grade(3, "B20 Bio", 995)
      .Grade(4, "Diesel", 1000)
      .Grade(5, "LPG", 652);
  for (int l = 1; l <= 3; ++l)
    for (int n = 1; n <= 4; ++n) img.Nozzle(l, n, static_cast<std::uint8_t>(n));
  img.Nozzle(4, 1, 5).Nozzle(5, 1, 5);
  img.Decimals(3, 2, 2);
  return img;
}

class ConfigModelTest : public ::testing::Test {
 protected:
  ConfigModelTest() { model.DataDir = dir.dir(); }
  fs::path InitPath() const { return dir.path() / "init.dat"; }
  fs::path PricesPath() const { return dir.path() / "prices.tmp"; }
  // A model of its own on the same data folder, as after a restart.
  ConfigModel Fresh() const {
    // Shares nothing in memory with the fixture's model, so what it loads can have come from the
    // files alone.
    ConfigModel m;
    m.DataDir = dir.dir();
    return m;
  }

  test::TempDir dir;
  ConfigModel model;
};

// --- init.dat layout -----------------------------------------------------------------

TEST_F(ConfigModelTest, DefaultConfigurationIsSavedAsTheDocumentedBytes) {
  model.SetDefaults();
  model.SaveConfig();

  const Bytes file = ReadBytes(InitPath());
  ASSERT_EQ(file.size(), 223u);
  EXPECT_EQ(file[220], 3);
  EXPECT_EQ(file[221], 2);
  EXPECT_EQ(file[222], 2);
  EXPECT_THAT(Bytes(file.begin() + 120, file.begin() + 125), ElementsAreArray({1, 2, 3, 4, 0}));
  EXPECT_EQ(file[135], 5);
  EXPECT_EQ(file[140], 5);
  EXPECT_THAT(file, ElementsAreArray(DefaultImage().bytes()));
}

TEST_F(ConfigModelTest, DefaultsReplaceAnEarlierLayoutEntirely) {
  model.Grades[1].name.Assign("Super Unleaded");
  model.Grades[7].name.Assign("Kerosene");
  model.Grades[7].price = 1234;
  model.Grades[8].price = 77;
  model.MuxLines[1].nozzle[5] = 3;
  model.MuxLines[10].nozzle[2] = 7;
  model.dpMoney = 0;

  model.SetDefaults();

  const char* names[] = {"ULP", "PULP", "B20 Bio", "Diesel", "LPG", "", "", ""};
  const std::uint16_t prices[] = {1010, 1025, 995, 1000, 652, 0, 0, 0};
  for (std::size_t k = 1; k <= 8; ++k) {
    EXPECT_EQ(model.Grades[k].name.Str(), names[k - 1]) << "grade " << k;
    EXPECT_EQ(model.Grades[k].price, prices[k - 1]) << "grade " << k;
  }
  model.SaveConfig();
  const Bytes file = ReadBytes(InitPath());
  ASSERT_EQ(file.size(), 223u);
  const Bytes expected = DefaultImage().bytes();
  // Names and prices were compared above by value, so this starts at the first nozzle byte. A name
  // field may still hold characters of a longer earlier name behind its length, which a byte
  // comparison would reject.
  EXPECT_THAT(Bytes(file.begin() + 120, file.end()), ElementsAreArray(expected.begin() + 120, expected.end()));
}

TEST_F(ConfigModelTest, SaveThenLoadRestoresEveryField) {
  struct Case {
    const char* label;
    void (*build)(ConfigModel&);
    std::uint8_t nlines;
  };
  const Case cases[] = {
      {"defaults", [](ConfigModel& m) { m.SetDefaults(); }, 5},
      {"outer slots and lines",
       [](ConfigModel& m) {
         m.dpPrice = 0;
         m.dpLittres = 3;
         m.dpMoney = 1;
         m.Grades[8].name.Assign("ABCDEFGHIJKL");
         m.Grades[8].price = 9999;
         m.Grades[2].name.Assign("\xC9thanol");  // Latin-1 byte kept as it is
         m.Grades[2].price = 1;
         m.MuxLines[20].nozzle[5] = 8;
         m.MuxLines[7].nozzle[3] = 2;
       },
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigModel saved = Fresh();
    c.build(saved);
    saved.SaveConfig();

    ConfigModel loaded = Fresh();
    EXPECT_TRUE(loaded.LoadConfig());
    EXPECT_EQ(loaded.Grades, saved.Grades);
    EXPECT_EQ(loaded.MuxLines, saved.MuxLines);
    EXPECT_EQ(loaded.dpPrice, saved.dpPrice);
    EXPECT_EQ(loaded.dpLittres, saved.dpLittres);
    EXPECT_EQ(loaded.dpMoney, saved.dpMoney);
    EXPECT_EQ(loaded.NLines, c.nlines);
  }
}

TEST_F(ConfigModelTest, SaveReplacesALongerFileAndFailsIntoAMissingFolder) {
  // The old file is 77 bytes longer than the new one, so equality with the image shows that no
  // tail of it remains.
  WriteBytes(InitPath(), Bytes(300, 0xFF));
  model.SetDefaults();
  model.SaveConfig();
  EXPECT_THAT(ReadBytes(InitPath()), ElementsAreArray(DefaultImage().bytes()));

  model.DataDir = (dir.path() / "missing").string() + "/";
  EXPECT_THROW(model.SaveConfig(), EInOutError);
  EXPECT_THAT(ReadBytes(InitPath()), ElementsAreArray(DefaultImage().bytes()));
}

// --- grade names -----------------------------------------------------------------------

TEST_F(ConfigModelTest, ShorterNameLeavesTheOldCharactersBehindInTheFile) {
  model.Grades[1].name.Assign("Diesel");
  model.Grades[1].name.Assign("LPG");
  EXPECT_EQ(model.Grades[1].name.Str(), "LPG");
  model.SaveConfig();

  const Bytes file = ReadBytes(InitPath());
  ASSERT_EQ(file.size(), 223u);
  // LPG overwrites the first three characters of Diesel and sets the length to 3; the s, e and l
  // behind it stay in the field and are saved with it.
  const Bytes expected = {3, 'L', 'P', 'G', 's', 'e', 'l', 0, 0, 0, 0, 0, 0};
  EXPECT_THAT(Bytes(file.begin(), file.begin() + 13), ElementsAreArray(expected));
}

TEST_F(ConfigModelTest, NameReadsAsExactlyItsLengthOfCharacters) {
  // The length byte decides, not the characters: 3 cuts off the run of X, 0 hides Stale, and 200
  // is taken as 12, the size of the field.
  InitImage()
      .Grade(1, 3, "ULPXXXXXXXXX", 1010)
      .Grade(2, 0, "Stale", 0)
      .Grade(3, 200, "ABCDEFGHIJKL", 5)  // length byte beyond the 12 characters
      .Nozzle(1, 1, 1)
      .WriteTo(InitPath());
  ASSERT_TRUE(model.LoadConfig());

  EXPECT_EQ(model.Grades[1].name.Str(), "ULP");
  EXPECT_TRUE(model.Grades[2].name.Empty());
  EXPECT_EQ(model.Grades[2].name.Str(), "");
  EXPECT_EQ(model.Grades[3].name.Length(), 12);
  EXPECT_EQ(model.Grades[3].name.Str(), "ABCDEFGHIJKL");

  model.SaveConfig();
  EXPECT_EQ(ReadBytes(InitPath())[30], 12) << "the clamped length is what gets written back";
}

TEST(ConfigGradeName, AssignKeepsAtMostTwelveCharacters) {
  TGradeName name;
  name.Assign("Premium Unleaded 98");
  EXPECT_EQ(name.Length(), 12);
  EXPECT_EQ(name.Str(), "Premium Unle");
  name.Clear();
  EXPECT_TRUE(name.Empty());
  EXPECT_EQ(name.Str(), "");
}

// --- prices and scale factors -----------------------------------------------------------

TEST(ConfigGradePrice, PriceCurIsExactFourDecimalFixedPoint) {
  struct Case {
    std::uint16_t price;
    int dpPrice;
    // The price in ten-thousandths, price * 10^(4 - dpPrice): 995 with 3 decimals is 0.995 and
    // gives 9950, with none it is 995 and gives 9950000.
    std::int64_t value4;
    const char* shown;
  };
  const Case cases[] = {
      {995, 3, 9950, "0.995"},   {995, 0, 9950000, "995"}, {995, 1, 995000, "99.5"}, {995, 2, 99500, "9.95"},
      {9999, 3, 99990, "9.999"}, {1, 3, 10, "0.001"},      {0, 2, 0, "0.00"},        {9999, 0, 99990000, "9999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.price << " with " << c.dpPrice << " decimals");
    ConfigModel m;
    m.Grades[4].price = c.price;
    m.dpPrice = static_cast<std::uint8_t>(c.dpPrice);
    // PriceFormat is a stored value, so it is derived from the new dpPrice here before FormatWith
    // uses it below.
    m.SetPriceFormat();
    EXPECT_EQ(m.Grades[4].GetPrice(c.dpPrice), c.value4);
    EXPECT_EQ(m.PriceCur(4), c.value4);
    EXPECT_EQ(FormatWith(m.PriceFormat, m.PriceCur(4)), c.shown);
  }
}

TEST(ConfigScaleFunctions, MoneyFactorIsTenToTheDifferenceOfDecimals) {
  struct Case {
    std::uint8_t dpPrice, dpMoney;
    double factor;
  };
  // The factor is 10^(dpMoney - dpPrice): 3 and 2 give 10^-1 = 0.1, 0 and 3 give 1000, and equal
  // decimals give 1.
  const Case cases[] = {{3, 2, 0.1}, {0, 3, 1000}, {3, 0, 0.001}, {2, 2, 1}, {1, 3, 100},
                        {0, 0, 1},   {2, 0, 0.01}, {0, 1, 10},    {3, 3, 1}};
  for (const Case& c : cases) {
    ConfigModel m;
    m.dpPrice = c.dpPrice;
    m.dpMoney = c.dpMoney;
    EXPECT_DOUBLE_EQ(m.MoneyFactor(), c.factor) << int{c.dpPrice} << "/" << int{c.dpMoney};
  }
}

TEST(ConfigScaleFunctions, PowersFollowTheirOwnDecimals) {
  const double powers[] = {1, 10, 100, 1000};
  for (std::uint8_t d = 0; d <= 3; ++d) {
    ConfigModel m;
    m.dpMoney = d;
    // The two decimals run in opposite directions and are never equal, so a function that reads
    // the other's field fails: at d = 0 the powers are 1 and 1000.
    m.dpLittres = static_cast<std::uint8_t>(3 - d);
    EXPECT_DOUBLE_EQ(m.MoneyPower(), powers[d]);
    EXPECT_DOUBLE_EQ(m.LittresPower(), powers[3 - d]);
  }
}

TEST(ConfigPriceFormat, OnlyZeroToThreeDecimalsChangeIt) {
  ConfigModel m;
  const double steps[] = {1, 0.1, 0.01, 0.001};
  for (std::uint8_t d = 0; d <= 3; ++d) {
    m.dpPrice = d;
    m.SetPriceFormat();
    EXPECT_DOUBLE_EQ(m.PriceStep, steps[d]);
    EXPECT_EQ(m.PriceFormat, "%." + std::to_string(d) + "f");
  }
  m.dpPrice = 4;
  m.SetPriceFormat();
  EXPECT_DOUBLE_EQ(m.PriceStep, 0.001);
  EXPECT_EQ(m.PriceFormat, "%.3f");
}

TEST_F(ConfigModelTest, LoadDerivesEachFormatFromItsOwnDecimals) {
  // Distinct decimals per field, so that a mix-up of the file order shows.
  for (int d = 0; d <= 3; ++d) {
    const auto p = static_cast<std::uint8_t>(d);
    // Adding 1 and 2 modulo 4 keeps the three apart: at d = 3 they are 3, 0 and 1. Over the four
    // passes each field takes the values 0 to 3.
    const auto l = static_cast<std::uint8_t>((d + 1) % 4);
    const auto m = static_cast<std::uint8_t>((d + 2) % 4);
    SCOPED_TRACE(testing::Message() << "price " << int{p} << ", volume " << int{l} << ", money " << int{m});
    DefaultImage().Decimals(p, l, m).WriteTo(InitPath());
    ConfigModel loaded = Fresh();
    ASSERT_TRUE(loaded.LoadConfig());

    const double steps[] = {1, 0.1, 0.01, 0.001};
    const int factors[] = {1, 10, 100, 1000};
    EXPECT_EQ(loaded.PriceFormat, "%." + std::to_string(p) + "f");
    EXPECT_DOUBLE_EQ(loaded.PriceStep, steps[p]);
    EXPECT_EQ(loaded.LittresFormat, "%." + std::to_string(l) + "f");
    EXPECT_EQ(loaded.LittresFactor, factors[l]);
    EXPECT_EQ(loaded.MoneyFormat, "%." + std::to_string(m) + "f");
  }
}

TEST_F(ConfigModelTest, DecimalsAboveThreeInTheFileAreClampedToThree) {
  DefaultImage().Decimals(4, 9, 255).WriteTo(InitPath());
  ASSERT_TRUE(model.LoadConfig());

  // The fields themselves hold 3 after the load, so the formats and factors derived from them
  // agree, and the next save writes 3 in place of 4, 9 and 255.
  EXPECT_EQ(model.dpPrice, 3);
  EXPECT_EQ(model.dpLittres, 3);
  EXPECT_EQ(model.dpMoney, 3);
  EXPECT_EQ(model.PriceFormat, "%.3f");
  EXPECT_EQ(model.LittresFormat, "%.3f");
  EXPECT_EQ(model.LittresFactor, 1000);
  EXPECT_EQ(model.MoneyFormat, "%.3f");
  EXPECT_DOUBLE_EQ(model.MoneyFactor(), 1);
  EXPECT_EQ(model.PriceCur(3), 9950);

  model.SaveConfig();
  const Bytes file = ReadBytes(InitPath());
  EXPECT_THAT(Bytes(file.begin() + 220, file.end()), ElementsAreArray({3, 3, 3}));
}

TEST(ConfigFormatWith, RendersFixedPointWithTheFormatsDecimals) {
  struct Case {
    const char* fmt;
    std::int64_t value4;
    const char* shown;
  };
  // Values are in ten-thousandths and round to the nearest: 9950 is 0.995 and shows as 1 without
  // decimals, 4999 as 0. The tie 1.2345 goes up to 1.235, where rounding to even would give 1.234.
  // An empty format gives an empty text.
  const Case cases[] = {
      {"%.0f", 9950, "1"},      {"%.0f", 4999, "0"}, {"%.1f", 12345, "1.2"},         {"%.2f", 12345, "1.23"},
      {"%.3f", 12345, "1.235"}, {"%.2f", 0, "0.00"}, {"%.3f", 10100000, "1010.000"}, {"%.2f", 65200, "6.52"},
      {"", 12345, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWith(c.fmt, c.value4), c.shown) << c.fmt << " " << c.value4;

  for (const char* bad : {"%d", "%.5f", "%.2", "%.2e", "x"}) EXPECT_THROW(FormatWith(bad, 1), EConvertError) << bad;
}

// --- lines ----------------------------------------------------------------------------------

TEST(ConfigMuxLine, ActiveWhenAnyNozzleExists) {
  TMuxLine line;
  EXPECT_FALSE(line.GetActive());
  for (std::size_t n = 1; n <= 5; ++n) {
    TMuxLine one;
    one.nozzle[n] = 8;
    EXPECT_TRUE(one.GetActive()) << "nozzle " << n;
  }
}

TEST(ConfigMuxLine, NozzlesAreNumberedOneToFive) {
  TMuxLine line;
  // Both neighbours of the valid range are tried, so index 0 is an error rather than another name
  // for the first nozzle. Lines stop at 20 and grades at 8 in the same way.
  EXPECT_THROW(line.nozzle[0], std::out_of_range);
  EXPECT_THROW(line.nozzle[6], std::out_of_range);
  ConfigModel m;
  EXPECT_THROW(m.MuxLines[21], std::out_of_range);
  EXPECT_THROW(m.Grades[9], std::out_of_range);
}

TEST_F(ConfigModelTest, NLinesIsTheHighestActiveLine) {
  struct Case {
    std::vector<int> active;
    std::uint8_t nlines;
  };
  const Case cases[] = {{{1, 3}, 3}, {{2}, 2}, {{20}, 20}, {{1, 2, 3, 4, 5}, 5}, {{}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "expect " << int{c.nlines});
    InitImage img;
    img.Grade(1, "ULP", 1010).Decimals(3, 2, 2);
    for (int l : c.active) img.Nozzle(l, 2, 1);
    img.WriteTo(InitPath());

    ConfigModel m = Fresh();
    m.NLines = 9;  // a count from an earlier layout must not survive
    ASSERT_TRUE(m.LoadConfig());
    EXPECT_EQ(m.NLines, c.nlines);
  }
}

// --- short, missing and broken files ---------------------------------------------------

TEST_F(ConfigModelTest, ShortFileLeavesFieldsPastItsEndClearedAndDecimalsAsTheyWere) {
  InitImage img;
  for (int k = 1; k <= 8; ++k) img.Grade(k, "G" + std::to_string(k), static_cast<std::uint16_t>(100 * k));
  for (int l = 1; l <= 20; ++l) img.Nozzle(l, 1, static_cast<std::uint8_t>(1 + l % 8));
  // Each differs from the defaults 3, 2 and 2, so a value read from the file can be told from one
  // that was kept.
  img.Decimals(1, 0, 3);

  // The cuts fall between fields: 15 holds one grade, 105 seven, 120 all eight, 170 adds ten
  // lines, 220 all twenty, 221 the price decimals and 222 the volume decimals. An empty file still
  // loads, with the grades and lines cleared.
  for (std::size_t size : {0u, 15u, 105u, 120u, 170u, 220u, 221u, 222u}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    img.WriteTo(InitPath(), size);

    ConfigModel m = Fresh();
    m.SetDefaults();  // an earlier layout, with decimals 3, 2, 2
    m.Grades[8].name.Assign("Old");
    m.Grades[8].price = 4321;
    m.MuxLines[20].nozzle[5] = 1;
    ASSERT_TRUE(m.LoadConfig());

    for (int k = 1; k <= 8; ++k) {
      const bool inFile = 15u * static_cast<std::size_t>(k) <= size;
      const TGrade& g = m.Grades[static_cast<std::size_t>(k)];
      EXPECT_EQ(g.name.Str(), inFile ? "G" + std::to_string(k) : "") << "grade " << k;
      EXPECT_EQ(g.price, inFile ? 100 * k : 0) << "grade " << k;
    }
    std::uint8_t highest = 0;
    for (int l = 1; l <= 20; ++l) {
      const bool inFile = 120u + 5u * static_cast<std::size_t>(l) <= size;
      EXPECT_EQ(m.MuxLines[static_cast<std::size_t>(l)].GetActive(), inFile) << "line " << l;
      if (inFile) highest = static_cast<std::uint8_t>(l);
    }
    EXPECT_EQ(m.NLines, highest);
    // The decimals sit at 220, 221 and 222, so the longest cut, 222 bytes, still lacks the money
    // decimals, which stay 2.
    EXPECT_EQ(m.dpPrice, size > 220 ? 1 : 3);
    EXPECT_EQ(m.dpLittres, size > 221 ? 0 : 2);
    EXPECT_EQ(m.dpMoney, 2);
    EXPECT_EQ(m.MoneyFormat, "%.2f");
  }
}

TEST_F(ConfigModelTest, MissingFileClearsTheLayoutAndKeepsTheDecimals) {
  model.SetDefaults();
  model.SaveConfig();
  ASSERT_TRUE(model.LoadConfig());
  fs::remove(InitPath());
  // Set in memory after the load, so the %.1f expected below can come from neither the file nor
  // the earlier PriceFormat.
  model.dpPrice = 1;

  EXPECT_FALSE(model.LoadConfig());
  for (const TGrade& g : model.Grades) {
    EXPECT_TRUE(g.name.Empty());
    EXPECT_EQ(g.price, 0);
  }
  for (const TMuxLine& line : model.MuxLines) EXPECT_FALSE(line.GetActive());
  EXPECT_EQ(model.NLines, 0);
  EXPECT_EQ(model.dpLittres, 2);
  EXPECT_EQ(model.PriceFormat, "%.1f") << "the derived values are still refreshed";
}

TEST_F(ConfigModelTest, UnreadableFileIsMovedAsideAndReported) {
  model.SetDefaults();
  model.SaveConfig();
  ASSERT_TRUE(model.LoadConfig());
  // Marks the derived values, so that the end of the test can show that this failure, unlike a
  // missing file, does not recompute them.
  model.PriceFormat = model.LittresFormat = model.MoneyFormat = "kept";
  model.LittresFactor = -1;

  // A folder in place of the file opens fine but fails to read.
  fs::remove(InitPath());
  fs::create_directory(InitPath());
  // Lets the folder be recognised after the move. The older init.dat.bad is a plain file, onto
  // which a folder cannot be renamed, so it has to go first.
  WriteBytes(InitPath() / "marker", Bytes{1});
  WriteBytes(dir.path() / "init.dat.bad", Bytes{'o', 'l', 'd'});
  std::vector<std::string> errors;
  model.OnError = [&](const std::string& text) { errors.push_back(text); };

  EXPECT_FALSE(model.LoadConfig());

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr(std::string("cannot read init.dat: ") + std::strerror(EISDIR)));
  EXPECT_THAT(errors[0], HasSubstr("init.dat.bad"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(InitPath())));
  EXPECT_TRUE(fs::exists(dir.path() / "init.dat.bad" / "marker")) << "the older copy is replaced";
  for (const TMuxLine& line : model.MuxLines) EXPECT_FALSE(line.GetActive());
  EXPECT_EQ(model.NLines, 0);
  EXPECT_EQ(model.PriceFormat, "kept");
  EXPECT_EQ(model.LittresFormat, "kept");
  EXPECT_EQ(model.MoneyFormat, "kept");
  EXPECT_EQ(model.LittresFactor, -1);
}

// A file that ends inside a grade's record (3 bytes, say) is no configuration any
// program wrote: it goes aside, as an unreadable one does, and the layout stays empty.
// One that ends between records is read as far as it goes (above).
TEST_F(ConfigModelTest, FileThatEndsInsideAGradeRecordIsMovedAside) {
  // 1, 3 and 14 end inside grade 1, 16 is one byte into grade 2, and 119 is one byte short of the
  // end of grade 8.
  for (std::size_t size : {1u, 3u, 14u, 16u, 119u}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    fs::remove(dir.path() / "init.dat.bad");
    WriteBytes(InitPath(), Bytes(size, 0x05));
    std::vector<std::string> errors;
    model.OnError = [&](const std::string& text) { errors.push_back(text); };
    EXPECT_FALSE(model.LoadConfig());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0], HasSubstr("init.dat of " + std::to_string(size) + " bytes ends inside the record of grade"));
    EXPECT_FALSE(fs::exists(InitPath()));
    EXPECT_EQ(fs::file_size(dir.path() / "init.dat.bad"), size);
    for (const TMuxLine& line : model.MuxLines) EXPECT_FALSE(line.GetActive());
  }
}

TEST_F(ConfigModelTest, UnreadableFileWithoutErrorReceiverIsStillMovedAside) {
  fs::create_directory(InitPath());
  EXPECT_FALSE(model.LoadConfig());
  EXPECT_TRUE(fs::is_directory(dir.path() / "init.dat.bad"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(InitPath())));
}

TEST_F(ConfigModelTest, FileThatCannotBeOpenedGoesToTheCaller) {
  fs::create_symlink("init.dat", InitPath());  // a link to itself: opening it fails
  bool reported = false;
  model.OnError = [&](const std::string&) { reported = true; };

  EXPECT_THROW(model.LoadConfig(), EInOutError);
  EXPECT_FALSE(reported);
  // Unlike a file that opens but fails to read, this one stays in place, and the exception is the
  // sole report.
  EXPECT_TRUE(fs::is_symlink(InitPath()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "init.dat.bad")));
}

// --- prices.tmp ---------------------------------------------------------------------------

TEST_F(ConfigModelTest, PricesFileUpdatesNamedSlotsWithNonZeroValues) {
  struct Case {
    const char* label;
    bool present;
    Bytes content;
    std::uint16_t expected[3];
  };
  // Slot k is the 16-bit value at 2 * (k - 1). Slot 2 is 0 and keeps its 1025; slot 3 holds 1300
  // but has no name, so its 995 stays too.
  Bytes full = Words({1200, 0, 1300});
  full.resize(32, 0);
  // In the cut file B0 04 is 1200 for slot 1, and the lone 99 is half a value and is ignored.
  const Case cases[] = {
      {"as a POS writes it", true, full, {1200, 1025, 995}},
      {"missing", false, {}, {1010, 1025, 995}},
      {"empty", true, {}, {1010, 1025, 995}},
      {"cut inside the second value", true, {0xB0, 0x04, 0x99}, {1200, 1025, 995}},
      {"all three set", true, Words({1, 2, 3}), {1, 2, 995}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ConfigModel m = Fresh();
    m.Grades[1].name.Assign("ULP");
    m.Grades[1].price = 1010;
    m.Grades[2].name.Assign("PULP");
    m.Grades[2].price = 1025;
    m.Grades[3].price = 995;  // no name: not configured
    fs::remove(PricesPath());
    if (c.present) WriteBytes(PricesPath(), c.content);

    m.LoadPrices();
    for (std::size_t k = 1; k <= 3; ++k) EXPECT_EQ(m.Grades[k].price, c.expected[k - 1]) << "slot " << k;
  }
}

TEST_F(ConfigModelTest, PosPricesSurviveARestartAndReachInitDatAtTheNextSave) {
  model.SetDefaults();
  model.SaveConfig();
  Bytes prices = Words({1200, 1300});
  prices.resize(32, 0);
  WriteBytes(PricesPath(), prices);

  ConfigModel restarted = Fresh();
  // LoadConfig applies prices.tmp itself: nothing here calls LoadPrices.
  ASSERT_TRUE(restarted.LoadConfig());
  EXPECT_EQ(restarted.Grades[1].price, 1200);
  EXPECT_EQ(restarted.Grades[2].price, 1300);
  EXPECT_EQ(restarted.Grades[3].price, 995);
  // Byte 13 is the low byte of grade 1's price: F2 for 1010, where 1200 would give B0.
  EXPECT_EQ(ReadBytes(InitPath())[13], 1010 & 0xFF) << "loading does not write init.dat";

  restarted.SaveConfig();
  const Bytes file = ReadBytes(InitPath());
  EXPECT_EQ(file[13] | (file[14] << 8), 1200);
  EXPECT_EQ(file[28] | (file[29] << 8), 1300);
}

}  // namespace
}  // namespace vantor::config
