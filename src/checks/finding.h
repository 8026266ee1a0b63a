#pragma once
// What a POS did wrong, as the checks found it, and the thresholds they judge by.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.h"

namespace vantor::checks {

enum class Severity : std::uint8_t { Error, Warning };
std::string_view SeverityName(Severity s);

struct Finding {
  int id = 0;
  std::string code;  // "malformed-frame", "request-refused", ...
  Severity severity = Severity::Error;
  std::int64_t timeMs = 0;
  std::string client;  // "address:port"; empty when no one connection is to blame
  int fp = -1;         // -1: none
  int trans = -1;      // -1: none
  std::string detail;
  std::vector<std::uint64_t> entries;  // the journal entries it concerns
};

// The finding as a JSON object: id, code, severity, time (ISO 8601 UTC), client, fp and
// trans (null for none), detail, entries.
void AppendFindingJson(std::string& out, const Finding& f);

// Every bound is real time (the POS's), whatever speed the pumps run at.
struct Thresholds {
  int saleClearS = 60;        // a sale must be cleared within this after its broadcast
  int saleLockS = 60;         // a locked sale must be cleared or unlocked within this
  int callingS = 30;          // a calling point must be authorised within this
  int actMs = 2000;           // a POS acts on a calling point or a prompt's action within this
  int pollPerS = 5;           // status requests for one point a second, on average ...
  int pollWindowS = 2;        // ... over any window of this many seconds, that make a storm
  int reconnectsPerMin = 20;  // connections from one address a minute
};

// One threshold: its limit (its name in the API and its bounds) and its field.
struct ThresholdDef {
  const limits::Limit* limit;
  int Thresholds::*field;
};
std::span<const ThresholdDef> ThresholdDefs();

void AppendThresholdsJson(std::string& out, const Thresholds& t);

}  // namespace vantor::checks
