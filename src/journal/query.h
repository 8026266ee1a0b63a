#pragma once
// Reading the journal: a page of entries from a seq on, the first entry a wait is after,
// the entries that came instead of it, and the verdicts of verify (a count within bounds,
// or matches in order). Pure functions of the journal and their arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/match.h"
#include "common/limits.h"

namespace vantor::journal {

inline constexpr std::size_t kDefaultPageLimit = 1000;
inline constexpr std::size_t kMaxPageLimit = limits::kJournalPage.Max<std::size_t>();
// The entries a verdict lists at most (its count counts them all).
inline constexpr std::size_t kMaxVerdictEntries = 1000;
inline constexpr std::size_t kNearestCount = 3;

struct Page {
  std::vector<const Entry*> entries;
  std::uint64_t next = 0;  // ask from here for the entries after these
  bool truncated = false;  // entries between `since` and the first one kept are gone
};

// The entries at or after `since` that the match describes, at most `limit`.
Page Query(const Journal& j, std::uint64_t since, const Match& m, std::size_t limit);

// The first entry at or after `since` that the match describes; null when none.
const Entry* FindFirst(const Journal& j, std::uint64_t since, const Match& m);

// What came instead of a match: up to three of the latest entries with the match's name,
// or, failing that (or with no name), the latest entries.
std::vector<const Entry*> Nearest(const Journal& j, const Match& m);

struct CountBounds {
  std::uint64_t min = 1;
  std::uint64_t max = UINT64_MAX;
};

struct Verdict {
  bool ok = false;
  std::uint64_t count = 0;
  std::vector<const Entry*> entries;
  std::string reason;  // when not ok: which match failed and what came instead
};

// Whether the number of entries at or after `since` that the match describes lies within
// the bounds.
Verdict VerifyCount(const Journal& j, std::uint64_t since, const Match& m, CountBounds bounds);
// Whether the matches occur in this order at or after `since`, other entries between
// them allowed; each match takes the first entry after the previous one's.
Verdict VerifySequence(const Journal& j, std::uint64_t since, const std::vector<Match>& sequence);

// "#12 rx AuthorizeRequest fp 1 from 127.0.0.1:40000": an entry in a sentence.
std::string Describe(const Entry& e);

}  // namespace vantor::journal
