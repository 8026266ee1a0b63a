#pragma once
// The message sequence chart of a run of frames, drawn as SVG: the POS and vantor as
// lifelines, a pair of them for each channel the frames used, each frame an arrow named as
// the decoder names it (with its point and, where it has one, the state or sale it tells),
// broadcasts dashed and marked "to all", a fault where it acted, a finding on the POS's
// side with the frames it concerns marked, each step of a scenario where it began, and the
// failing step's frames on a red ground. Frames that repeat one after the other (the same
// direction, channel, client, name and point) are folded into one arrow "× N". Pure.
#include <cstdint>
#include <string>
#include <vector>

#include "report/result.h"

namespace vantor::report {

struct ChartInput {
  const std::vector<Frame>* frames = nullptr;
  const std::vector<Step>* steps = nullptr;        // null: no step marks
  const std::vector<Finding>* findings = nullptr;  // null: none
  int failedStep = -1;                             // index into *steps
  std::int64_t originMs = 0;                       // times are shown from here
  std::string anchor;                              // rows get ids "<anchor>e<seq>"; empty: none
  // Frames left out of the run between its head and its tail (after head frames).
  std::uint64_t leftOut = 0;
  std::size_t headFrames = 0;
};

// The chart of a scenario's result: its frames, its steps, its findings and its failing
// step, times from its start.
ChartInput ChartOf(const ScenarioResult& s, std::string anchor);

struct ChartOptions {
  std::size_t fromFrame = 0;   // the first frame drawn (the rows before it are left out)
  std::size_t maxRows = 0;     // 0: all
  std::size_t partRows = 250;  // a long chart is drawn in parts of this many rows
  bool foldRepeats = true;
};

// The chart as HTML: the first part open, each further part folded in a <details> (open
// when it holds the failing step or a finding's frame), each part an SVG with its own
// lifeline heads.
std::string SequenceChartHtml(const ChartInput& in, const ChartOptions& options = {});
// The whole chart as one standalone SVG document (for a page that draws it itself).
std::string SequenceChartSvg(const ChartInput& in, const ChartOptions& options = {});

// How many rows the chart of these frames has (after folding), for tests and captions.
std::size_t ChartRowCount(const ChartInput& in, const ChartOptions& options = {});

// What an arrow says: the name, the point ("fp 3", "all points") and the state, sale or
// rejected request the summary tells.
std::string ArrowLabel(const Frame& f);

}  // namespace vantor::report
