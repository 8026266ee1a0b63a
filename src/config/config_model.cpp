#include "config/config_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/fixed_point.h"

namespace vantor::config {
namespace {

// init.dat layout: 8 grades of 15 bytes (length byte, 12 characters, price), then 20
// lines of 5 nozzle bytes, then the decimal places of unit price, volume and amount.
constexpr std::size_t kGradeRecordSize = 1 + kNameLength + 2;
constexpr std::size_t kLinesOffset = kGradeRecordSize * kGradeCount;              // 120
constexpr std::size_t kDpPriceOffset = kLinesOffset + kNozzleCount * kLineCount;  // 220
constexpr std::size_t kDpLittresOffset = kDpPriceOffset + 1;
constexpr std::size_t kDpMoneyOffset = kDpPriceOffset + 2;
static_assert(kDpMoneyOffset + 1 == kInitFileSize);

constexpr std::size_t GradeOffset(int k) { return kGradeRecordSize * static_cast<std::size_t>(k - 1); }
constexpr std::size_t NozzleOffset(int line, int n) {
  return kLinesOffset + static_cast<std::size_t>(kNozzleCount * (line - 1) + (n - 1));
}

std::uint8_t ClampDecimals(std::uint8_t dp) { return std::min<std::uint8_t>(dp, kMaxDecimals); }

// 10^e for e = -3..3, written out so that 0.1 is the nearest double to one tenth.
double Pow10(int e) {
  static constexpr double kTable[] = {0.001, 0.01, 0.1, 1, 10, 100, 1000};
  return kTable[std::clamp(e, -kMaxDecimals, kMaxDecimals) + kMaxDecimals];
}

std::string DecimalsFormat(int decimals) { return "%." + std::to_string(decimals) + "f"; }

[[noreturn]] void Fail(const std::string& what, const char* name, int err) {
  throw EInOutError(what + " " + name + ": " + std::strerror(err));
}

struct InitFile {
  std::array<std::uint8_t, kInitFileSize> bytes{};
  std::size_t size = 0;
  int error = 0;     // errno of a read that failed after the file was opened
  std::string what;  // or what else is wrong with it
  bool bad() const { return error != 0 || !what.empty(); }
};

// Whether the file ends inside a grade's record: no program writes such a file (the
// dialog and a reset write all 223 bytes, an older layout ended between records), so it
// is a damaged one.
bool EndsInsideAGrade(std::size_t size) { return size < kLinesOffset && size % kGradeRecordSize != 0; }

// Reads the first 223 bytes of init.dat (fewer when it is shorter). Returns nothing when
// the file does not exist and throws EInOutError when it exists but cannot be opened. A
// read that fails once the file is open is returned in `error`, and a file that is no
// configuration (a FIFO, a device, one that ends inside a record) in `what`, for the
// caller to handle. A FIFO is never waited on.
std::optional<InitFile> ReadInitFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    Fail("cannot open", kInitFileName, errno);
  }
  InitFile file;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    file.what =
        std::string("cannot read ") + kInitFileName + ": it is " + FileKindName(st.st_mode) + ", not a regular file";
    return file;
  }
  while (file.size < file.bytes.size()) {
    const ssize_t n = ::read(fd.get(), file.bytes.data() + file.size, file.bytes.size() - file.size);
    if (n < 0) {
      if (errno == EINTR) continue;
      file.error = errno;
      break;
    }
    if (n == 0) break;
    file.size += static_cast<std::size_t>(n);
  }
  if (file.error == 0 && EndsInsideAGrade(file.size))
    file.what = std::string(kInitFileName) + " of " + std::to_string(file.size) +
                " bytes ends inside the record of grade " + std::to_string(file.size / kGradeRecordSize + 1) +
                ": it is no configuration this program wrote";
  return file;
}

}  // namespace

bool TMuxLine::GetActive() const {
  return std::any_of(nozzle.begin(), nozzle.end(), [](std::uint8_t g) { return g != 0; });
}

int TGradeName::Length() const { return std::min<int>(bytes[0], kNameLength); }

std::string TGradeName::Str() const {
  return std::string(reinterpret_cast<const char*>(bytes.data() + 1), static_cast<std::size_t>(Length()));
}

void TGradeName::Assign(std::string_view text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kNameLength);
  std::memcpy(bytes.data() + 1, text.data(), n);
  bytes[0] = static_cast<std::uint8_t>(n);
}

std::int64_t TGrade::GetPrice(int dpPrice) const {
  static constexpr std::int64_t kScale[] = {10000, 1000, 100, 10};
  return static_cast<std::int64_t>(price) * kScale[std::clamp(dpPrice, 0, kMaxDecimals)];
}

std::array<std::uint8_t, kInitFileSize> ConfigModel::Encode() const {
  std::array<std::uint8_t, kInitFileSize> image{};
  for (int k = 1; k <= kGradeCount; ++k) {
    const TGrade& g = Grades[static_cast<std::size_t>(k)];
    std::uint8_t* p = image.data() + GradeOffset(k);
    std::copy(g.name.bytes.begin(), g.name.bytes.end(), p);
    PutLE16(p + g.name.bytes.size(), g.price);
  }
  for (int l = 1; l <= kLineCount; ++l)
    for (int n = 1; n <= kNozzleCount; ++n)
      image[NozzleOffset(l, n)] = MuxLines[static_cast<std::size_t>(l)].nozzle[static_cast<std::size_t>(n)];
  image[kDpPriceOffset] = dpPrice;
  image[kDpLittresOffset] = dpLittres;
  image[kDpMoneyOffset] = dpMoney;
  return image;
}

void ConfigModel::Decode(std::span<const std::uint8_t> image) {
  // Lay the file over the current layout byte by byte, so that whatever a short file
  // does not reach keeps its value.
  std::array<std::uint8_t, kInitFileSize> full = Encode();
  std::copy_n(image.begin(), std::min(image.size(), full.size()), full.begin());

  for (int k = 1; k <= kGradeCount; ++k) {
    TGrade& g = Grades[static_cast<std::size_t>(k)];
    const std::uint8_t* p = full.data() + GradeOffset(k);
    std::copy_n(p, g.name.bytes.size(), g.name.bytes.begin());
    g.name.bytes[0] = static_cast<std::uint8_t>(g.name.Length());
    g.price = GetLE16(p + g.name.bytes.size());
  }
  for (int l = 1; l <= kLineCount; ++l)
    for (int n = 1; n <= kNozzleCount; ++n)
      MuxLines[static_cast<std::size_t>(l)].nozzle[static_cast<std::size_t>(n)] = full[NozzleOffset(l, n)];
  // The dialog never produces more than 3 decimal places; a file that holds more is
  // read as 3, the finest the formats and factors know.
  dpPrice = ClampDecimals(full[kDpPriceOffset]);
  dpLittres = ClampDecimals(full[kDpLittresOffset]);
  dpMoney = ClampDecimals(full[kDpMoneyOffset]);
}

std::optional<DecimalsOfInit> ReadDecimalsOfInit(std::span<const std::uint8_t> image) {
  if (image.size() <= kDpMoneyOffset) return std::nullopt;
  return DecimalsOfInit{ClampDecimals(image[kDpPriceOffset]), ClampDecimals(image[kDpLittresOffset]),
                        ClampDecimals(image[kDpMoneyOffset])};
}

std::uint8_t ConfigModel::HighestActiveLine() const {
  std::uint8_t highest = 0;
  for (int l = 1; l <= kLineCount; ++l)
    if (MuxLines[static_cast<std::size_t>(l)].GetActive()) highest = static_cast<std::uint8_t>(l);
  return highest;
}

bool ConfigModel::LoadConfig() {
  // Start from an empty layout; the decimal places stay, so that a file too short to
  // hold them keeps the ones in use.
  for (TMuxLine& line : MuxLines) line.nozzle = {};
  for (TGrade& g : Grades) {
    g.name.Clear();
    g.price = 0;
  }

  // Nothing is taken from a file whose read failed: the layout then stays empty.
  const std::optional<InitFile> file = ReadInitFile(DataDir + kInitFileName);
  const bool readable = file && !file->bad();
  if (readable) Decode(std::span<const std::uint8_t>(file->bytes.data(), file->size));
  // Always the highest active line of the layout in memory, 0 when none is active, so
  // that the line count of an earlier layout never outlives it.
  NLines = HighestActiveLine();
  if (file && !readable) {
    // The formats, factors and prices keep their previous values.
    MoveAsideBadInit(!file->what.empty()
                         ? file->what
                         : std::string("cannot read ") + kInitFileName + ": " + std::strerror(file->error));
    return false;
  }

  SetPriceFormat();
  if (dpLittres <= kMaxDecimals) {
    LittresFormat = DecimalsFormat(dpLittres);
    LittresFactor = static_cast<int>(Pow10(dpLittres));
  }
  MoneyFormat = DecimalsFormat(dpMoney);
  LoadPrices();
  return readable;
}

void ConfigModel::MoveAsideBadInit(const std::string& error) {
  // Keep the unreadable file under another name instead of deleting it, so that the
  // user's layout can still be recovered; an older copy is replaced.
  namespace fs = std::filesystem;
  const fs::path from = DataDir + kInitFileName;
  const fs::path to = DataDir + kBadInitFileName;
  std::string text = error;
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    // rename() cannot replace a folder, nor put a folder in place of a file.
    fs::remove(to, ec);
    fs::rename(from, to, ec);
  }
  if (ec)
    text += "\nThe file could not be moved to " + std::string(kBadInitFileName) + ": " + ec.message();
  else
    text += "\nThe file was kept as " + std::string(kBadInitFileName) + ".";
  if (OnError) OnError(text);
}

void ConfigModel::SaveConfig() const {
  const auto image = Encode();
  WriteFileAtomically(DataDir + kInitFileName, image);
}

void ConfigModel::LoadPrices() {
  // 16 values are written; a longer file is read no further than a few times that.
  const auto bytes = ReadWholeFile(DataDir + kPricesFileName, 4096);
  if (!bytes) return;
  for (int k = 1; k <= kGradeCount; ++k) {
    const std::size_t at = 2 * static_cast<std::size_t>(k - 1);
    if (at + 2 > bytes->size()) break;
    const std::uint16_t value = GetLE16(bytes->data() + at);
    TGrade& g = Grades[static_cast<std::size_t>(k)];
    if (!g.name.Empty() && value != 0) g.price = value;
  }
}

void ConfigModel::SetPriceFormat() {
  if (dpPrice > kMaxDecimals) return;
  PriceStep = Pow10(-dpPrice);
  PriceFormat = DecimalsFormat(dpPrice);
}

double ConfigModel::MoneyFactor() const { return Pow10(ClampDecimals(dpMoney) - ClampDecimals(dpPrice)); }

double ConfigModel::MoneyPower() const { return Pow10(ClampDecimals(dpMoney)); }

double ConfigModel::LittresPower() const { return Pow10(ClampDecimals(dpLittres)); }

void ConfigModel::SetDefaults() {
  dpPrice = 3;
  dpLittres = 2;
  dpMoney = 2;

  struct Default {
    const char* name;
    std::uint16_t price;
  };
  static constexpr Default kGrades[] = {
      {"ULP", 1010}, {"PULP", 1025}, {"B20 Bio", 995}, {"Diesel", 1000}, {"LPG", 652}};
  for (int k = 1; k <= kGradeCount; ++k) {
    TGrade& g = Grades[static_cast<std::size_t>(k)];
    if (k <= static_cast<int>(std::size(kGrades))) {
      g.name.Assign(kGrades[k - 1].name);
      g.price = kGrades[k - 1].price;
    } else {
      g.name.Clear();
      g.price = 0;
    }
  }

  for (TMuxLine& line : MuxLines) line.nozzle = {};
  for (std::size_t l = 1; l <= 3; ++l)
    for (std::size_t n = 1; n <= 4; ++n) MuxLines[l].nozzle[n] = static_cast<std::uint8_t>(n);
  MuxLines[4].nozzle[1] = 5;
  MuxLines[5].nozzle[1] = 5;
}

std::string FormatWith(const std::string& fmt, std::int64_t value4) {
  if (fmt.empty()) return {};
  if (fmt.size() != 4 || fmt[0] != '%' || fmt[1] != '.' || fmt[2] < '0' || fmt[2] > '4' || fmt[3] != 'f')
    throw EConvertError("unknown number format \"" + fmt + "\"");
  return FormatFixed4(value4, fmt[2] - '0');
}

}  // namespace vantor::config
