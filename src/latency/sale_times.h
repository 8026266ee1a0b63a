#pragma once
// The times of a sale as the POS makes them: from a point calling to its authorisation
// (the status after Calling shows it authorised; a point that goes back to Idle was never
// authorised and gets no time), and from the sale's transaction message to the POS's
// request that clears it. Pure: entries in journal order in, times out.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "journal/entry.h"

namespace vantor::latency {

// At most this many times are kept of each kind; later ones are counted only.
inline constexpr std::size_t kMaxTimes = 20000;

class SaleTimes {
 public:
  void Add(const journal::Entry& e);
  const std::vector<double>& callingToAuthorisedMs() const { return calling_; }
  const std::vector<double>& finishedToClearedMs() const { return cleared_; }
  // Calls that ended without an authorisation.
  std::uint64_t unanswered() const { return unanswered_; }

 private:
  std::map<int, std::string> state_;
  std::map<int, std::int64_t> callingSince_;
  std::map<std::pair<int, int>, std::int64_t> booked_;  // (fp, trans) -> its broadcast
  std::vector<double> calling_;
  std::vector<double> cleared_;
  std::uint64_t unanswered_ = 0;
};

}  // namespace vantor::latency
