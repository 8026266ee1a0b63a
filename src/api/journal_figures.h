#pragma once
// What the control API reads from the journal as it grows: the POS's protocol coverage
// (GET /api/v1/coverage) and its reply latency by request kind (the metrics' histogram).
// Each is read on from where it last looked when someone asks, so an answer costs the
// entries that came since, and a frame costs nothing while nobody asks.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "coverage/coverage.h"
#include "journal/journal.h"
#include "latency/reply_clock.h"
#include "latency/stats.h"

namespace vantor::api {

struct LatencyHistogram {
  std::array<std::uint64_t, latency::kBucketsMs.size() + 1> buckets{};  // not cumulative
  double sumMs = 0;
  std::uint64_t count = 0;
};

class JournalFigures {
 public:
  // The coverage of the entries from `since` on (since the first when 0), counting those
  // the journal has let go of since they were read; a journal forgotten starts it again.
  const coverage::Coverage& Coverage(const journal::Journal& j, std::uint64_t since);
  // The POS's reply latency of every request since the program started, by request.
  const std::map<std::string, LatencyHistogram>& ReplyLatencies(const journal::Journal& j);

 private:
  std::optional<coverage::Accumulator> coverage_;
  std::uint64_t coverageSince_ = 0;
  std::uint64_t coverageCursor_ = 0;
  std::uint64_t coverageClears_ = 0;
  latency::ReplyClock clock_;
  std::uint64_t latencyCursor_ = 1;
  std::map<std::string, LatencyHistogram> latencies_;
};

}  // namespace vantor::api
