#include "checks/finding.h"

#include "common/json_text.h"
#include "journal/entry.h"

namespace vantor::checks {
namespace {

constexpr ThresholdDef kThresholds[] = {
    {"saleClearS", &Thresholds::saleClearS, 1, 86400},
    {"saleLockS", &Thresholds::saleLockS, 1, 86400},
    {"callingS", &Thresholds::callingS, 1, 86400},
    {"actMs", &Thresholds::actMs, 100, 600000},
    {"pollPerS", &Thresholds::pollPerS, 1, 1000},
    {"pollWindowS", &Thresholds::pollWindowS, 1, 60},
    {"reconnectsPerMin", &Thresholds::reconnectsPerMin, 1, 100000},
};

std::string NumberOrNull(int n) { return n >= 0 ? std::to_string(n) : "null"; }

}  // namespace

std::string_view SeverityName(Severity s) { return s == Severity::Error ? "error" : "warning"; }

std::span<const ThresholdDef> ThresholdDefs() { return kThresholds; }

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
    out += d.name;
    out += "\":";
    out += std::to_string(t.*d.field);
  }
  out += '}';
}

}  // namespace vantor::checks
