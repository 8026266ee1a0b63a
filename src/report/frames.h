#pragma once
// Journal entries as the report keeps them: a frame with its decoded summary, a fault that
// acted or a finding with its detail; and the POS's reply latencies and a sale's times read
// from the same entries. Pure.
#include <cstdint>
#include <vector>

#include "journal/journal.h"
#include "report/result.h"

namespace vantor::report {

Frame FrameOf(const journal::Entry& e);

// The entries of seqs [from, to) still in the journal.
std::vector<const journal::Entry*> EntriesBetween(const journal::Journal& j, std::uint64_t from, std::uint64_t to);

// The frames of the entries, at most kMaxFrames: the first kHeadFrames and the last
// ones; `leftOut` counts those between.
std::vector<Frame> FramesOf(const std::vector<const journal::Entry*>& entries, std::uint64_t& leftOut);

// The POS's reply latency of every request among the entries, by request (at most
// kMaxSamples each), in the order the requests were first seen.
std::vector<LatencySamples> LatenciesOf(const std::vector<const journal::Entry*>& entries);

}  // namespace vantor::report
