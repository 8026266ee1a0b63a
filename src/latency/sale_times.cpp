/*
 * Follows each point's state and each open sale through the journal and turns pairs of entries
 * into durations. A status opens or closes a call, a broadcast transaction opens a sale, and a
 * clear request closes it. Each closing looks up the start stored by an earlier entry, so entries
 * must come in journal order.
 */
#include "latency/sale_times.h"

#include <span>
#include <string_view>

#include "coverage/coverage.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::latency {
namespace {

// The states a calling point goes to once the POS has authorised it.
constexpr std::string_view kAuthorised[] = {"PreAuthorized", "Starting", "StartingPaused", "Fuelling",
                                            "FuellingPaused"};
// Sales waiting to be cleared that are followed at most; the oldest go first.
constexpr std::size_t kMaxOpenSales = 10000;

bool Authorised(const std::string& state) {
  for (const std::string_view s : kAuthorised)
    if (state == s) return true;
  return false;
}

// Reads the leading digits and stops at the first other character; empty text gives 0. The bound
// is tested before multiplying, so the value cannot overflow an int.
int Number(const std::string& text) {
  int v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || v > 1000000) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

void Keep(std::vector<double>& list, double ms) {
  if (list.size() < kMaxTimes) list.push_back(ms);
}

}  // namespace

void SaleTimes::Add(const journal::Entry& e) {
  if (!e.frame()) return;
  const std::string& name = e.Name();
  const bool status = e.dir == journal::Dir::Tx && (name == "FpStatusMessage" || name == "FpStatusReply");
  const bool sale = e.broadcast() && name == "TransactionMessage";
  const bool clear = e.dir == journal::Dir::Rx && name == "ClearTransRequest";
  // Frames of other kinds leave here, before the cost of decoding.
  if (!status && !sale && !clear) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(e.data.data());
  const wire::DecodedFrame d = wire::DecodeFrame(std::span(bytes, e.data.size()), e.decimals(), wire::Summary::Left);
  if (d.fp < 1) return;
  if (status) {
    const std::string state = coverage::StateOf(d.Field("state"));
    std::string& was = state_[d.fp];
    // A repeated status changes nothing, so a call is timed from the first Calling, not the
    // latest.
    if (state == was) return;
    if (state == "Calling") {
      callingSince_[d.fp] = e.timeMs;
    } else if (was == "Calling") {
      const auto since = callingSince_.find(d.fp);
      if (since != callingSince_.end()) {
        if (Authorised(state))
          Keep(calling_, static_cast<double>(e.timeMs - since->second));
        else
          ++unanswered_;
        callingSince_.erase(since);
      }
    }
    was = state;
    return;
  }
  const std::pair<int, int> key{d.fp, Number(d.Field("trans"))};
  if (sale) {
    if (booked_.size() >= kMaxOpenSales) booked_.erase(booked_.begin());
    // emplace leaves an existing key alone, so a repeated broadcast does not restart the sale's
    // time.
    booked_.emplace(key, e.timeMs);
    return;
  }
  const auto it = booked_.find(key);
  if (it == booked_.end()) return;
  Keep(cleared_, static_cast<double>(e.timeMs - it->second));
  // Once removed, a second clear request for the same sale adds no time.
  booked_.erase(it);
}

}  // namespace vantor::latency
