#pragma once
// The result of a run, as `--result FILE` writes it and the report is drawn from: the run
// (program, version, options, start and end), every scenario with its steps, frames and
// findings, the POS's reply latencies, a generator run's figures, the protocol coverage,
// and a place for the robustness sweep. Everything the report shows is here, so that the
// report can be drawn again later from the file alone (`--report-html OUT --from FILE`).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coverage/coverage.h"

namespace vantor::report {

// A scenario keeps at most this many frames: the first kHeadFrames and the last
// kMaxFrames - kHeadFrames, the others counted in framesLeftOut.
inline constexpr std::size_t kMaxFrames = 5000;
inline constexpr std::size_t kHeadFrames = 4000;
// Reply latencies kept per request and scenario.
inline constexpr std::size_t kMaxSamples = 20000;
// The characters of a frame's summary kept.
inline constexpr std::size_t kMaxSummary = 1024;

// One journal entry as the charts draw it.
struct Frame {
  std::uint64_t seq = 0;
  std::int64_t timeMs = 0;
  std::string dir;     // "rx", "tx", "fault", "check"
  int channel = 0;     // 1, 2, 5; 0 for none
  std::string client;  // "address:port"; empty for a broadcast (or none)
  bool broadcast = false;
  std::string name;     // as the decoder names it (a fault's kind, a finding's code)
  int fp = -1;          // the point it names, 0 for all, -1 for none
  std::string summary;  // the name and the fields on one line (a fault's or finding's detail)
  int finding = 0;      // a check entry: the finding's id
};

struct Step {
  int index = 0;
  int line = 0;
  int depth = 0;  // 0 for a step of the file's lists, 1 inside a parallel or repeat, ...
  std::string text;
  std::string status;  // pending, running, passed, failed, skipped
  std::string reason;
  std::int64_t startMs = -1;   // when it (first) started; -1: never
  std::int64_t endMs = -1;     // when it (last) ended
  std::uint64_t startSeq = 0;  // the journal's next seq at its start and end
  std::uint64_t endSeq = 0;
  int runs = 0;  // how often it ran (a repeat's body runs more than once)
};

struct Finding {
  int id = 0;
  std::string code;
  std::string severity;  // error, warning
  std::int64_t timeMs = 0;
  std::string client;
  int fp = -1;
  int trans = -1;
  std::string detail;
  std::vector<std::uint64_t> entries;  // the frames it concerns
  bool expected = false;               // a passed `findings: {code}` expectation asked for it
};

struct LatencySamples {
  std::string request;
  std::vector<double> ms;
};

// A customer generator's run within a scenario.
struct GeneratorRun {
  std::string planJson;     // the plan as JSON text
  std::string countsJson;   // its counts at the end, as JSON text
  std::vector<int> points;  // the plan's points, in the order of each sample's counts
  struct Sample {
    double s = 0;              // simulated seconds since the start
    std::vector<int> waiting;  // customers waiting at each of `points`
  };
  std::vector<Sample> waiting;
  std::vector<double> callingToAuthorisedMs;
  std::vector<double> finishedToClearedMs;
};

struct ScenarioResult {
  std::string file;
  std::string name;
  std::string state;  // passed, failed, stopped
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  int failedStep = -1;  // index into steps
  int failedLine = 0;
  std::string failure;
  std::vector<std::string> nearest;
  std::vector<Step> steps;
  std::vector<Frame> frames;
  std::uint64_t framesLeftOut = 0;  // between the head and the tail kept
  std::vector<Finding> findings;
  std::vector<LatencySamples> latency;
  std::optional<GeneratorRun> generator;

  bool passed() const { return state == "passed"; }
};

// The robustness sweep: request x fault, a grade in each cell. Drawn when present.
struct SweepCell {
  std::string request;
  std::string fault;
  std::string grade;  // recovered, recoveredWithFindings, didNotRecover, notApplicable; pending: not run
  std::string detail;
  std::vector<std::string> left;      // what was left behind: "a stuck lock", ...
  std::vector<std::string> findings;  // the codes raised
  std::int64_t ms = 0;
};
struct Sweep {
  std::vector<std::string> requests;
  std::vector<std::string> faults;
  std::vector<SweepCell> cells;
};

struct RunResult {
  std::string program = "vantor";
  std::string version;
  std::vector<std::pair<std::string, std::string>> options;  // as given: "--speed", "100"
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::vector<ScenarioResult> scenarios;
  std::optional<coverage::Coverage> coverage;
  std::optional<Sweep> sweep;
};

// The run's verdict: "fail" when a scenario did not pass (or a sweep cell did not
// recover or was never run), "pass with warnings" when all passed but a finding nobody asked for was
// raised (or a sweep cell recovered with findings), else "pass".
std::string Verdict(const RunResult& r);

struct Counts {
  int scenarios = 0;
  int passed = 0;
  int failed = 0;
  int stopped = 0;
  int findings = 0;
  int unexpectedFindings = 0;
};
Counts CountsOf(const RunResult& r);

}  // namespace vantor::report
