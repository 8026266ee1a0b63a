/*
 * Turns findings and thresholds into JSON text appended to the caller's string, and holds the one
 * table that ties each threshold's limit to its field, which both the JSON and other code walk
 * through.
 */
#include "checks/finding.h"

#include "common/json_text.h"
#include "journal/entry.h"

namespace vantor::checks {
namespace {

// The row order is the order in the JSON. A field added to Thresholds without a row here would be
// missing from both users of the table.
constexpr ThresholdDef kThresholds[] = {
    {&limits::kSaleClearS, &Thresholds::saleClearS},
    {&limits::kSaleLockS, &Thresholds::saleLockS},
    {&limits::kCallingS, &Thresholds::callingS},
    {&limits::kActMs, &Thresholds::actMs},
    {&limits::kPollPerS, &Thresholds::pollPerS},
    {&limits::kPollWindowS, &Thresholds::pollWindowS},
    {&limits::kReconnectsPerMin, &Thresholds::reconnectsPerMin},
};

// 0 is printed as a number; only negative values, such as the -1 for none, become null.
std::string NumberOrNull(int n) { return n >= 0 ? std::to_string(n) : "null"; }

}  // namespace

std::string_view SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

std::span<const ThresholdDef> ThresholdDefs() { return kThresholds; }

// Code, client and detail go through AppendJsonString for quoting; severity and time get their
// quotes from the literals around them.
void AppendFindingJson(std::string& out, const Finding& f) {
  out += R"({"id":)";
  out += std::to_string(f.id);
  out += R"(,"code":)";
  AppendJsonString(out, f.code);
  out += R"(,"severity":")";
  out += SeverityName(f.severity);
  out += R"(","time":")";
  out += journal::IsoTime(f.timeMs);
  out += R"(","client":)";
  if (f.client.empty())
    out += "null";
  else
    AppendJsonString(out, f.client);
  out += R"(,"fp":)";
  out += NumberOrNull(f.fp);
  out += R"(,"trans":)";
  out += NumberOrNull(f.trans);
  out += R"(,"detail":)";
  AppendJsonString(out, f.detail);
  out += R"(,"entries":[)";
  for (std::size_t i = 0; i < f.entries.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(f.entries[i]);
  }
  out += "]}";
}

void AppendThresholdsJson(std::string& out, const Thresholds& t) {
  out += '{';
  bool first = true;
  for (const ThresholdDef& d : kThresholds) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += d.limit->name;
    out += "\":";
    // The member pointer picks the row's field out of t, giving pairs such as a name followed by
    // 60.
    out += std::to_string(t.*d.field);
  }
  out += '}';
}

}  // namespace vantor::checks
