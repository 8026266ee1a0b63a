/*
 * Sorts a copy of the times to read ranks from it, and counts times into fixed buckets by binary
 * search.
 */
#include "latency/stats.h"

#include <algorithm>
#include <cmath>

namespace vantor::latency {
namespace {

// The value at or above `share` of the sorted list (nearest rank).
double Rank(const std::vector<double>& sorted, double share) {
  const auto n = static_cast<double>(sorted.size());
  const auto rank = static_cast<std::size_t>(std::max(1.0, std::ceil(share * n)));
  // Needs a list that is not empty. For 10 values, a share of 0.95 gives rank 10 and index 9; 0.5
  // gives index 4.
  return sorted[std::min(rank, sorted.size()) - 1];
}

}  // namespace

Figures Summarise(std::vector<double> ms) {
  Figures f;
  // A NaN would break the ordering that sort relies on.
  std::erase_if(ms, [](double v) { return !std::isfinite(v); });
  if (ms.empty()) return f;
  std::sort(ms.begin(), ms.end());
  f.count = ms.size();
  f.medianMs = Rank(ms, 0.5);
  f.p95Ms = Rank(ms, 0.95);
  f.maxMs = ms.back();
  return f;
}

std::size_t BucketOf(double ms) {
  // A time equal to a bound stays in that bucket: 5 gives index 2, 5.1 gives 3.
  const auto it = std::lower_bound(kBucketsMs.begin(), kBucketsMs.end(), ms);
  return static_cast<std::size_t>(it - kBucketsMs.begin());
}

std::array<std::uint64_t, kBucketsMs.size() + 1> Buckets(const std::vector<double>& ms) {
  std::array<std::uint64_t, kBucketsMs.size() + 1> out{};
  for (const double v : ms)
    if (std::isfinite(v)) ++out[BucketOf(v)];
  return out;
}

}  // namespace vantor::latency
