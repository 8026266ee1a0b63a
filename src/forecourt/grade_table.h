#pragma once
// The protocol server's grade table: 15 entries of 16 bytes, the layout of the file
// "grades". Grade id g is entry g.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::forecourt {

inline constexpr int kGradeCount = 15;
inline constexpr std::size_t kGradeRecordSize = 16;
inline constexpr std::size_t kGradeNameMax = 12;
inline constexpr std::uint16_t kEmptyGradePrice = 9999;

// A grade: a name of at most 12 bytes (a length byte and 12 character bytes, so the
// bytes behind the name are kept as they stand) and a unit price 0..9999.
struct TGradeDef {
  std::uint8_t nameLength = 0;
  std::array<char, kGradeNameMax> nameChars{};
  std::uint8_t reserved = 0;
  std::uint16_t price = kEmptyGradePrice;

  std::string_view name() const { return {nameChars.data(), nameLength}; }
  // Sets the name, cut to its first 12 bytes.
  void SetName(std::string_view value);

  bool operator==(const TGradeDef&) const = default;
};

// An entry that holds no grade: empty name, price 9999.
TGradeDef EmptyGradeDef();
TGradeDef MakeGradeDef(std::string_view name, std::uint16_t price);

void EncodeGradeDef(const TGradeDef& g, std::span<std::uint8_t, kGradeRecordSize> out);
TGradeDef DecodeGradeDef(std::span<const std::uint8_t, kGradeRecordSize> in);

// Entries 1..15; ids outside that range address nothing.
class GradeTable {
 public:
  GradeTable() { entries_.fill(EmptyGradeDef()); }
  TGradeDef* Find(int id) { return Valid(id) ? &entries_[static_cast<std::size_t>(id - 1)] : nullptr; }
  const TGradeDef* Find(int id) const { return Valid(id) ? &entries_[static_cast<std::size_t>(id - 1)] : nullptr; }
  static bool Valid(int id) { return id >= 1 && id <= kGradeCount; }
  std::array<TGradeDef, kGradeCount>& entries() { return entries_; }
  const std::array<TGradeDef, kGradeCount>& entries() const { return entries_; }

 private:
  std::array<TGradeDef, kGradeCount> entries_;
};

}  // namespace vantor::forecourt
