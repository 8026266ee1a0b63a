#pragma once
// One run against another (`--compare A.json B.json`): two results of the same scenarios
// (or the same seeded generator plan) from two builds of a POS. Which scenarios changed
// verdict, which findings are new or gone, where the frames first differ, and how the
// POS's reply latencies moved. Something got worse when a scenario that passed in A did
// not pass in B (or is missing from B), a finding nobody asked for is new in B, or a
// request's 95th percentile latency grew by more than half and by more than 50 ms. Pure.
#include <optional>
#include <string>
#include <vector>

#include "latency/stats.h"
#include "report/result.h"

namespace vantor::report {

// A latency counts as worse past both of these.
inline constexpr double kWorseLatencyFactor = 1.5;
inline constexpr double kWorseLatencyMs = 50;

struct ScenarioChange {
  std::string file;  // as B names it (as A when only A has it)
  std::string name;
  const ScenarioResult* a = nullptr;  // null: not in that run
  const ScenarioResult* b = nullptr;
  bool worse = false;
  bool better = false;
  std::vector<std::string> newFindings;   // "code fp N", once per finding more in B
  std::vector<std::string> goneFindings;  // the same, fewer in B
  // Where the frames first differ (heartbeats and findings left out; what the POS sent,
  // its replies and the broadcasts compared as three streams, compare.cpp): the index of
  // that frame in each run's frames (its count when the run's frames end there).
  bool framesDiffer = false;
  std::size_t diffA = 0;
  std::size_t diffB = 0;
  std::size_t diffPosition = 0;  // how many of A's compared frames came before it
};

struct LatencyChange {
  std::string request;
  latency::Figures a;
  latency::Figures b;
  bool worse = false;
  bool better = false;
};

struct Comparison {
  std::vector<ScenarioChange> scenarios;
  std::vector<LatencyChange> latency;
  int worse = 0;
  int better = 0;
};

Comparison Compare(const RunResult& a, const RunResult& b);

// A frame in a line: "rx APC2 ReadTransRequest fp 1 (#123)".
std::string FrameLine(const Frame& f);
// What `--compare` prints, one line each; the last sums it up.
std::vector<std::string> CompareLines(const Comparison& c);
// The comparison as one HTML page: the changes, and for each scenario whose frames differ
// the two charts side by side from just before that frame.
std::string CompareHtml(const Comparison& c, const RunResult& a, const RunResult& b, const std::string& nameA,
                        const std::string& nameB);

}  // namespace vantor::report
