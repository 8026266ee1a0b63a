#pragma once
// Figures of a list of times: how many, the median, the 95th percentile and the largest
// (nearest rank: the value at or above that share of the sorted list), and the buckets of a
// histogram, the same bounds for the metrics and the report.
#include <array>
#include <cstdint>
#include <vector>

namespace vantor::latency {

struct Figures {
  std::size_t count = 0;
  double medianMs = 0;
  double p95Ms = 0;
  double maxMs = 0;
};

Figures Summarise(std::vector<double> ms);

// The upper bounds of the histogram's buckets, in milliseconds (a last bucket holds the rest).
inline constexpr std::array<double, 13> kBucketsMs{1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

// How many of the times fall into each bucket: [0] <= 1 ms, ..., [13] above 10 s.
std::array<std::uint64_t, kBucketsMs.size() + 1> Buckets(const std::vector<double>& ms);
// The bucket a time falls into.
std::size_t BucketOf(double ms);

}  // namespace vantor::latency
