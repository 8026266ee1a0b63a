/*
 * Gathers the limits into one table, proves at compile time that the table is consistent, and
 * answers questions about it. Takes judges a value against a limit, while Refusal builds its
 * sentence from Text, which in turn writes each bound through Figure. Nothing here changes after
 * start-up, so the functions share no mutable state.
 */
#include "common/limits.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace vantor::limits {
namespace {

// All and Find see just what is listed here: a limit left out still works through its constant,
// but has no lookup by name and escapes the two compile-time checks below.
constexpr const Limit* kTable[] = {
    &kPoint,           &kNozzle,
    &kFlowRate,        &kSpeed,
    &kDispenseVolume,  &kDispenseAmount,
    &kSaleNumber,      &kRecentSales,
    &kGradeId,         &kFramePoint,
    &kGradeSlot,       &kNozzleGrade,
    &kGradeName,       &kPrice,
    &kDecimals,        &kJournalSize,
    &kConnections,     &kPort,
    &kWaitMs,          &kJournalSeq,
    &kJournalPage,     &kSequenceMatches,
    &kCaptureFrames,   &kChartRows,
    &kLookBackS,       &kAnswerReason,
    &kScenarioName,    &kScenarioTimeoutMs,
    &kScenarioWaitMs,  &kRepeatTimes,
    &kFrameCount,      &kClientCount,
    &kListenerCount,   &kSaleClearS,
    &kSaleLockS,       &kCallingS,
    &kActMs,           &kPollPerS,
    &kPollWindowS,     &kReconnectsPerMin,
    &kCustomerPoints,  &kCustomersPerHour,
    &kCustomerVolume,  &kWalkOffAfterS,
    &kDurationS,       &kGeneratorSeed,
    &kFaultDelayMs,    &kFaultPieceBytes,
    &kFaultCutBytes,   &kFaultGapMs,
    &kFaultEvery,      &kFaultRefuseS,
    &kFaultTimes,      &kFaultAfterS,
    &kFaultForS,       &kFaultProbability,
    &kFaultSeed,       &kFaultBytesPerS,
    &kSweepPatienceMs, &kSweepBoundMs,
    &kFaultReplyBytes, &kFaultPriceDelta,
};

// Find returns the first match, so a second limit of the same name could not be reached by it.
constexpr bool NamesAreDistinct() {
  for (std::size_t i = 0; i < std::size(kTable); ++i)
    for (std::size_t j = i + 1; j < std::size(kTable); ++j)
      if (kTable[i]->name == kTable[j]->name) return false;
  return true;
}
static_assert(NamesAreDistinct(), "two limits share a name");

constexpr bool BoundsAreOrdered() {
  return std::all_of(std::begin(kTable), std::end(kTable), [](const Limit* l) { return l->min <= l->max; });
}
static_assert(BoundsAreOrdered(), "a limit's lower bound is above its upper one");

}  // namespace

// The finite test comes first because NaN compares false with both bounds and would pass them.
// With aboveMin and min 0, 0 is refused and 0.01 taken; a Whole limit refuses 2.5.
bool Takes(const Limit& limit, double value) {
  if (!std::isfinite(value) || value < limit.min || value > limit.max) return false;
  if (limit.aboveMin && value == limit.min) return false;
  return limit.kind == Kind::Decimal || value == std::floor(value);
}

// With places 2, 0.1 becomes "0.10". Without places, a whole bound goes through an integer, since
// the shortest form of a double may be an exponent: 1000000 would read "1e+06".
std::string Figure(const Limit& limit, double bound) {
  std::array<char, 64> buffer{};
  std::to_chars_result r{};
  if (limit.places >= 0)
    r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), bound, std::chars_format::fixed, limit.places);
  else if (bound == std::floor(bound) && std::fabs(bound) < 1e18)
    r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<long long>(bound));
  else
    r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), bound);
  return std::string(buffer.data(), r.ptr);
}

std::string Text(const Limit& limit) {
  std::string out(!limit.words.empty()        ? limit.words
                  : limit.kind == Kind::Whole ? std::string_view("a whole number {min}..{max}")
                                              : std::string_view("a number {min}..{max}"));
  for (const auto& [mark, bound] : {std::pair{std::string_view("{min}"), limit.min}, {"{max}", limit.max}})
    for (std::size_t at = out.find(mark); at != std::string::npos;) {
      const std::string figure = Figure(limit, bound);
      out.replace(at, mark.size(), figure);
      // The search resumes behind the inserted figure, so each mark is replaced once and the loop
      // ends.
      at = out.find(mark, at + figure.size());
    }
  return out;
}

std::string Refusal(std::string_view field, const Limit& limit) {
  return "'" + std::string(field) + "' must be " + Text(limit);
}

std::span<const Limit* const> All() { return kTable; }

// Compares names exactly, case included.
const Limit* Find(std::string_view name) {
  const auto it = std::find_if(std::begin(kTable), std::end(kTable), [&](const Limit* l) { return l->name == name; });
  return it == std::end(kTable) ? nullptr : *it;
}

}  // namespace vantor::limits
