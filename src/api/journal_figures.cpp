#include "api/journal_figures.h"

#include <algorithm>

namespace vantor::api {

const coverage::Coverage& JournalFigures::Coverage(const journal::Journal& j, std::uint64_t since) {
  since = std::max<std::uint64_t>(since, 1);
  // Read on from the last look, unless it began elsewhere, the journal was forgotten, or
  // entries it has not read are gone (the journal turned over in between).
  if (!coverage_ || coverageSince_ != since || coverageClears_ != j.clears() || j.Lost(coverageCursor_)) {
    const std::uint64_t from = std::max(since, j.oldest());
    coverage_.emplace(from);
    if (j.Lost(since)) coverage_->MarkTruncated();
    coverageSince_ = since;
    coverageClears_ = j.clears();
    coverageCursor_ = from;
  }
  for (std::size_t i = j.IndexOf(coverageCursor_); i < j.size(); ++i) coverage_->Add(j.at(i));
  coverageCursor_ = j.next();
  return coverage_->coverage();
}

const std::map<std::string, LatencyHistogram>& JournalFigures::ReplyLatencies(const journal::Journal& j) {
  for (std::size_t i = j.IndexOf(latencyCursor_); i < j.size(); ++i) {
    const auto s = clock_.Add(j.at(i));
    if (!s) continue;
    LatencyHistogram& h = latencies_[s->request];
    ++h.buckets[latency::BucketOf(s->ms)];
    h.sumMs += s->ms;
    ++h.count;
  }
  latencyCursor_ = j.next();
  return latencies_;
}

}  // namespace vantor::api
