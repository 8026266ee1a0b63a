#pragma once
// The charts of a generator run, drawn as SVG: a histogram of times in the latency
// buckets, and the customers waiting at each point over the run's simulated time (a row
// per point, darker where more wait). Pure.
#include <string>
#include <vector>

#include "report/result.h"

namespace vantor::report {

// A histogram of times (ms) in the buckets of latency/stats.h, with its title.
std::string HistogramSvg(const std::vector<double>& ms, const std::string& title);
// The customers waiting per point over time.
std::string WaitingSvg(const GeneratorRun& run);

}  // namespace vantor::report
