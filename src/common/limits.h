#pragma once
// The table of limits: every bounded number a front takes from outside, each written here
// once with its bounds, its kind, its unit and the words of its range in a refusal ("a
// whole number 0..10"). The options, the control API's bodies and its OpenAPI document,
// the scenario files, the window's spin boxes and sliders, the web console's inputs (by
// GET /api/v1/limits) and the rules of the emulator and the simulator beneath them all
// take their bounds from here, and their refusals say the range in these words. A front
// adds only where the value came from: "VANTOR_SPEED wants a number 1..100, not 'x'",
// "'speed' must be a number 1..100", "FILE:LINE:COL: 'fp' must be a whole number 1..20".
//
// The constants that size the program's own tables (config::kLineCount, the simulator's
// points, the journal's capacity...) are defined from these, so a bound changed here
// changes them all.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantor::limits {

enum class Kind {
  Whole,    // a whole number
  Decimal,  // any number in the range, fractions too
};

struct Limit {
  std::string_view name;  // the table's name for it, as GET /api/v1/limits and the OpenAPI document's x-limit give it
  double min = 0;
  double max = 0;
  Kind kind = Kind::Whole;
  std::string_view unit = {};  // what one counts ("ms", "s", "entries", "characters"); empty: a plain number
  // The range in words, "{min}" and "{max}" standing for the bounds; empty: "a whole number
  // {min}..{max}" or "a number {min}..{max}", after the kind.
  std::string_view words = {};
  bool aboveMin = false;  // the lower bound itself is refused: the value must be above it
  int places = -1;        // the decimal places the words show of the bounds; -1: as few as they need

  // The bounds as whole numbers (for a Kind::Whole limit, or one whose bounds are whole).
  template <class T = int>
  constexpr T Min() const {
    return static_cast<T>(min);
  }
  template <class T = int>
  constexpr T Max() const {
    return static_cast<T>(max);
  }
};

// Whether `value` lies within the limit: between its bounds (above the lower one when
// aboveMin), finite, and whole for a Kind::Whole limit.
bool Takes(const Limit& limit, double value);

// The words of its range: "a whole number 0..10", "a number 1..100", "a port 0..65535".
std::string Text(const Limit& limit);

// The refusal of a field as the control API, the scenario files and the emulator's
// gestures say it: "'rate' must be a whole number 0..10".
std::string Refusal(std::string_view field, const Limit& limit);

// A bound written as the words write it: 100, 0.1, 1000.00 (with places 2).
std::string Figure(const Limit& limit, double bound);

// Every limit, in the order of the table below.
std::span<const Limit* const> All();
// The limit of that name; null for none.
const Limit* Find(std::string_view name);

// ---- The forecourt and its gestures -----------------------------------------------------

inline constexpr Limit kPoint{.name = "point", .min = 1, .max = 20};
inline constexpr Limit kNozzle{.name = "nozzle", .min = 1, .max = 5};
inline constexpr Limit kFlowRate{.name = "flowRate", .min = 0, .max = 10};
// Flow speed: the flow timer steps every 200/F ms.
inline constexpr Limit kSpeed{.name = "speed", .min = 1, .max = 100, .kind = Kind::Decimal};
// A dispense's target, in volume units or currency units (the API adds the decimal places
// the configuration allows).
inline constexpr Limit kDispenseVolume{.name = "dispenseVolume",
                                       .min = 0,
                                       .max = 10000,
                                       .kind = Kind::Decimal,
                                       .unit = "volume units",
                                       .words = "a text such as \"12.34\" above {min} and at most {max}",
                                       .aboveMin = true};
inline constexpr Limit kDispenseAmount{.name = "dispenseAmount",
                                       .min = 0,
                                       .max = 1000000,
                                       .kind = Kind::Decimal,
                                       .unit = "currency units",
                                       .words = "a text such as \"20.00\" above {min} and at most {max}",
                                       .aboveMin = true};
// A sale's number (trans); the store keeps as many sales as there are numbers.
inline constexpr Limit kSaleNumber{.name = "saleNumber", .min = 1, .max = 9999};
inline constexpr Limit kRecentSales{.name = "recentSales", .min = 1, .max = kSaleNumber.max, .unit = "sales"};
// A grade as the protocol numbers it (a prompt's ask for a price).
inline constexpr Limit kGradeId{.name = "gradeId", .min = 1, .max = 15};
// The point a frame names, as the journal's matches take it (0: the all-points forms).
inline constexpr Limit kFramePoint{
    .name = "framePoint", .min = 0, .max = 99, .words = "a fuelling point number {min}..{max}"};

// ---- The configuration ------------------------------------------------------------------

inline constexpr Limit kGradeSlot{.name = "gradeSlot", .min = 1, .max = 8};
// The grade slot of a nozzle; 0: none.
inline constexpr Limit kNozzleGrade{
    .name = "nozzleGrade", .min = 0, .max = kGradeSlot.max, .words = "a grade slot {min}..{max}"};
inline constexpr Limit kGradeName{
    .name = "gradeName", .min = 0, .max = 12, .unit = "characters", .words = "at most {max} characters"};
// A unit price, in units of its last decimal place.
inline constexpr Limit kPrice{.name = "price", .min = 0, .max = 9999};
// Decimal places of the volume, the unit price and the amount.
inline constexpr Limit kDecimals{.name = "decimals", .min = 0, .max = 3, .unit = "decimal places"};

// ---- The program's options --------------------------------------------------------------

inline constexpr Limit kJournalSize{
    .name = "journalSize", .min = 0, .max = 10000000, .unit = "entries", .words = "a number of entries {min}..{max}"};
// A cap on POS connections (all channels together, or each); far above any open-file limit.
inline constexpr Limit kConnections{.name = "connections",
                                    .min = 1,
                                    .max = 100000,
                                    .unit = "connections",
                                    .words = "a number of connections {min}..{max}"};
inline constexpr Limit kPort{.name = "port", .min = 0, .max = 65535, .words = "a port {min}..{max}"};

// ---- The control API --------------------------------------------------------------------

inline constexpr Limit kWaitMs{.name = "waitMs", .min = 0, .max = 600000, .unit = "ms"};
// A journal seq; JSON numbers are exact up to 2^53.
inline constexpr Limit kJournalSeq{
    .name = "journalSeq", .min = 0, .max = 9007199254740992.0, .words = "a journal seq, a whole number {min} or more"};
inline constexpr Limit kJournalPage{.name = "journalPage", .min = 1, .max = 10000, .unit = "entries"};
inline constexpr Limit kSequenceMatches{
    .name = "sequenceMatches", .min = 1, .max = 100, .unit = "matches", .words = "an array of {min}..{max} matches"};
inline constexpr Limit kCaptureFrames{.name = "captureFrames", .min = 1, .max = 1000000, .unit = "frames"};
inline constexpr Limit kChartRows{.name = "chartRows", .min = 1, .max = 5000, .unit = "entries"};
inline constexpr Limit kLookBackS{
    .name = "lookBackS", .min = 1, .max = 86400, .unit = "s", .words = "a whole number of seconds {min}..{max}"};
// The reason given with an answer to a prompt.
inline constexpr Limit kAnswerReason{.name = "answerReason",
                                     .min = 0,
                                     .max = 500,
                                     .unit = "characters",
                                     .words = "a line of text of at most {max} characters"};
// A scenario's name, in its file or given to the recorder.
inline constexpr Limit kScenarioName{
    .name = "scenarioName", .min = 1, .max = 200, .unit = "characters", .words = "{min}..{max} characters"};

// ---- Scenario files ---------------------------------------------------------------------

inline constexpr Limit kScenarioTimeoutMs{.name = "scenarioTimeoutMs", .min = 0, .max = 3600000, .unit = "ms"};
inline constexpr Limit kScenarioWaitMs{.name = "scenarioWaitMs", .min = 0, .max = 3600000, .unit = "ms"};
inline constexpr Limit kRepeatTimes{.name = "repeatTimes", .min = 0, .max = 10000, .unit = "times"};
inline constexpr Limit kFrameCount{.name = "frameCount", .min = 0, .max = 1000000, .unit = "frames"};
inline constexpr Limit kClientCount{.name = "clientCount", .min = 0, .max = 100000, .unit = "connections"};
inline constexpr Limit kListenerCount{.name = "listenerCount", .min = 1, .max = 1000, .unit = "listeners"};

// ---- The thresholds of the checks of the POS --------------------------------------------

inline constexpr Limit kSaleClearS{.name = "saleClearS", .min = 1, .max = 86400, .unit = "s"};
inline constexpr Limit kSaleLockS{.name = "saleLockS", .min = 1, .max = 86400, .unit = "s"};
inline constexpr Limit kCallingS{.name = "callingS", .min = 1, .max = 86400, .unit = "s"};
inline constexpr Limit kActMs{.name = "actMs", .min = 100, .max = 600000, .unit = "ms"};
inline constexpr Limit kPollPerS{.name = "pollPerS", .min = 1, .max = 1000, .unit = "per s"};
inline constexpr Limit kPollWindowS{.name = "pollWindowS", .min = 1, .max = 60, .unit = "s"};
inline constexpr Limit kReconnectsPerMin{.name = "reconnectsPerMin", .min = 1, .max = 100000, .unit = "per min"};

// ---- The plan of the customer generator -------------------------------------------------

inline constexpr Limit kCustomerPoints{.name = "customerPoints",
                                       .min = 1,
                                       .max = kPoint.max,
                                       .unit = "points",
                                       .words = "a list of {min}..{max} point numbers"};
inline constexpr Limit kCustomersPerHour{
    .name = "customersPerHour", .min = 0.1, .max = 3600, .kind = Kind::Decimal, .unit = "per hour"};
inline constexpr Limit kCustomerVolume{
    .name = "customerVolume",
    .min = 0.1,
    .max = 1000,
    .kind = Kind::Decimal,
    .unit = "volume units",
    .words = "a volume such as \"12.50\" from {min} to {max}, with at most 4 decimals",
    .places = 2};
inline constexpr Limit kWalkOffAfterS{
    .name = "walkOffAfterS", .min = 1, .max = 3600, .unit = "s", .words = "a whole number of seconds {min}..{max}"};
// Simulated time: a week.
inline constexpr Limit kDurationS{
    .name = "durationS", .min = 1, .max = 604800, .unit = "s", .words = "a whole number of seconds {min}..{max}"};
// Exact in a JSON number.
inline constexpr Limit kGeneratorSeed{.name = "generatorSeed", .min = 0, .max = 9007199254740991.0};

// ---- A robustness sweep ------------------------------------------------------------------
// How long the POS waits for a reply before it gives up on it, and the bound a faulted sale
// must complete and clear within; the sweep's refusals say "a whole number from .. to ..".
inline constexpr Limit kSweepPatienceMs{
    .name = "sweepPatienceMs", .min = 100, .max = 600000, .unit = "ms", .words = "a whole number from {min} to {max}"};
inline constexpr Limit kSweepBoundMs{
    .name = "sweepBoundMs", .min = 1000, .max = 3600000, .unit = "ms", .words = "a whole number from {min} to {max}"};

// ---- The members of faults --------------------------------------------------------------
// The fault parser (src/faults) takes its bounds from these, and its refusals say them in
// their own words, "ms: must be a whole number from 0 to 600000": the words here are
// those, for a fault kind to take with the bounds. (A fault's fp is a kPoint, which the
// parser still says "from 1 to 20".)

inline constexpr std::string_view kFaultWholeWords = "a whole number from {min} to {max}";
inline constexpr Limit kFaultDelayMs{
    .name = "faultDelayMs", .min = 0, .max = 600000, .unit = "ms", .words = kFaultWholeWords};
inline constexpr Limit kFaultPieceBytes{
    .name = "faultPieceBytes", .min = 1, .max = 65535, .unit = "bytes", .words = kFaultWholeWords};
inline constexpr Limit kFaultCutBytes{
    .name = "faultCutBytes", .min = 1, .max = 1073741824.0, .unit = "bytes", .words = kFaultWholeWords};
inline constexpr Limit kFaultGapMs{
    .name = "faultGapMs", .min = 0, .max = 60000, .unit = "ms", .words = kFaultWholeWords};
inline constexpr Limit kFaultEvery{
    .name = "faultEvery", .min = 1, .max = 1000000, .unit = "frames", .words = kFaultWholeWords};
inline constexpr Limit kFaultRefuseS{
    .name = "faultRefuseS", .min = 1, .max = 86400, .unit = "s", .words = kFaultWholeWords};
inline constexpr Limit kFaultTimes{
    .name = "faultTimes", .min = 1, .max = 1000000, .unit = "times", .words = kFaultWholeWords};
inline constexpr Limit kFaultAfterS{.name = "faultAfterS",
                                    .min = 0,
                                    .max = 86400,
                                    .kind = Kind::Decimal,
                                    .unit = "s",
                                    .words = "a number of seconds from {min} to {max}"};
inline constexpr Limit kFaultForS{.name = "faultForS",
                                  .min = 0,
                                  .max = kFaultAfterS.max,
                                  .kind = Kind::Decimal,
                                  .unit = "s",
                                  .words = "a number of seconds above {min} to {max}",
                                  .aboveMin = true};
inline constexpr Limit kFaultProbability{
    .name = "faultProbability", .min = 0, .max = 1, .kind = Kind::Decimal, .words = "a number from {min} to {max}"};
inline constexpr Limit kFaultSeed{.name = "faultSeed", .min = 0, .max = 4294967295.0, .words = kFaultWholeWords};
inline constexpr Limit kFaultBytesPerS{
    .name = "faultBytesPerS", .min = 1, .max = 10000000, .unit = "bytes per s", .words = kFaultWholeWords};
inline constexpr Limit kFaultReplyBytes{
    .name = "faultReplyBytes",
    .min = 3,
    .max = 4096,
    .unit = "bytes",
    .words = "the body's bytes in hex, from {min} (APC, code, subcode) to {max} bytes"};
inline constexpr Limit kFaultPriceDelta{
    .name = "faultPriceDelta",
    .min = -9.999,
    .max = 9.999,
    .kind = Kind::Decimal,
    .words = "a price difference other than 0, from {min} to {max} with at most three decimals"};

}  // namespace vantor::limits
