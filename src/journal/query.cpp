/*
 * Answers questions about the journal by scanning it in order from the index IndexOf gives for
 * `since`, testing entries with Matches. The verify functions also word a failure, using Nearest,
 * Describe and the helpers here. Results point at the journal's own entries, so they hold only
 * until the journal drops or clears those entries.
 */
#include "journal/query.h"

#include <algorithm>

namespace vantor::journal {
namespace {

std::string List(const std::vector<const Entry*>& entries) {
  if (entries.empty()) return "nothing";
  std::string out;
  for (const Entry* e : entries) {
    if (!out.empty()) out += "; ";
    out += Describe(*e);
  }
  return out;
}

std::string Bounds(CountBounds b) {
  // Equal bounds are tested first, so 0 and 0 read "exactly 0"; 1 with no upper limit reads "at
  // least 1", and 2 and 5 read "2 to 5".
  if (b.min == b.max) return "exactly " + std::to_string(b.min);
  if (b.max == UINT64_MAX) return "at least " + std::to_string(b.min);
  return std::to_string(b.min) + " to " + std::to_string(b.max);
}

// The latest entries at or after `since` (up to kNearestCount), newest last.
std::vector<const Entry*> Latest(const Journal& j, std::uint64_t since) {
  std::vector<const Entry*> out;
  const std::size_t first = j.IndexOf(since);
  // i stays one above the index it reads, so the unsigned counter can't wrap below zero when the
  // scan reaches the oldest entry.
  for (std::size_t i = j.size(); i > first && out.size() < kNearestCount; --i) out.push_back(&j.at(i - 1));
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

std::string Describe(const Entry& e) {
  std::string out = "#" + std::to_string(e.seq) + " " + std::string(DirName(e.dir)) + " " + e.Name();
  if (e.fp >= 0) out += " fp " + std::to_string(e.fp);
  if (e.broadcast())
    out += " broadcast";
  else if (!e.client.empty())
    out += (e.dir == Dir::Rx ? " from " : e.dir == Dir::Tx ? " to " : " ") + e.client;
  return out;
}

Page Query(const Journal& j, std::uint64_t since, const Match& m, std::size_t limit) {
  Page page;
  page.truncated = j.Lost(since);
  page.next = j.next();
  for (std::size_t i = j.IndexOf(since); i < j.size(); ++i) {
    const Entry& e = j.at(i);
    if (!Matches(m, e)) continue;
    // Checked only once a further match turns up. With limit 2 and matches at #4, #7 and #9, the
    // page holds #4 and #7 and next is 9. If #9 didn't exist, next would stay at the journal's
    // next seq, and the entries already scanned wouldn't be read again.
    if (page.entries.size() == limit) {
      page.next = e.seq;
      break;
    }
    page.entries.push_back(&e);
  }
  return page;
}

const Entry* FindFirst(const Journal& j, std::uint64_t since, const Match& m) {
  for (std::size_t i = j.IndexOf(since); i < j.size(); ++i)
    if (Matches(m, j.at(i))) return &j.at(i);
  return nullptr;
}

std::vector<const Entry*> Nearest(const Journal& j, const Match& m) {
  std::vector<const Entry*> out;
  if (m.name) {
    // Searches the whole journal, not just from a caller's `since`, so a failure may name an entry
    // older than the range it checked.
    for (std::size_t i = j.size(); i > 0 && out.size() < kNearestCount; --i)
      if (j.at(i - 1).Name() == *m.name) out.push_back(&j.at(i - 1));
    std::reverse(out.begin(), out.end());
  }
  return out.empty() ? Latest(j, 0) : out;
}

Verdict VerifyCount(const Journal& j, std::uint64_t since, const Match& m, CountBounds bounds) {
  Verdict v;
  for (std::size_t i = j.IndexOf(since); i < j.size(); ++i) {
    if (!Matches(m, j.at(i))) continue;
    ++v.count;
    // Counting goes on after the list is full: 1500 matches give a count of 1500 and 1000 entries.
    if (v.entries.size() < kMaxVerdictEntries) v.entries.push_back(&j.at(i));
  }
  v.ok = v.count >= bounds.min && v.count <= bounds.max;
  if (!v.ok) {
    v.reason = "expected " + Bounds(bounds) + " entries matching " + m.text + " since #" + std::to_string(since) +
               ", found " + std::to_string(v.count);
    if (v.count == 0) v.reason += "; nearest: " + List(Nearest(j, m));
  }
  return v;
}

// Taking the earliest entry for each match leaves the longest rest for those that follow, so an
// order that exists is found without going back. An empty sequence holds.
Verdict VerifySequence(const Journal& j, std::uint64_t since, const std::vector<Match>& sequence) {
  Verdict v;
  std::size_t from = j.IndexOf(since);
  for (std::size_t k = 0; k < sequence.size(); ++k) {
    const Match& m = sequence[k];
    // The search moves i and keeps `from`, which the failure text needs to tell where this match
    // began looking.
    std::size_t i = from;
    while (i < j.size() && !Matches(m, j.at(i))) ++i;
    if (i == j.size()) {
      // When the previous match took the last entry, `from` equals the size and there is no entry
      // to name, so the next seq stands in.
      const std::uint64_t after = from < j.size() ? j.at(from).seq : j.next();
      v.reason = "match " + std::to_string(k + 1) + " of " + std::to_string(sequence.size()) + " (" + m.text +
                 ") not found from #" + std::to_string(after) + " on";
      if (!v.entries.empty()) v.reason += " (after " + Describe(*v.entries.back()) + ")";
      std::vector<const Entry*> instead;
      for (std::size_t n = from; n < j.size() && instead.size() < kNearestCount; ++n) instead.push_back(&j.at(n));
      v.reason += "; came instead: " + List(instead.empty() ? Nearest(j, m) : instead);
      v.count = v.entries.size();
      return v;
    }
    v.entries.push_back(&j.at(i));
    // Starting one past the entry just taken keeps it from serving two matches: the same match
    // given twice needs two entries.
    from = i + 1;
  }
  v.ok = true;
  v.count = v.entries.size();
  return v;
}

}  // namespace vantor::journal
