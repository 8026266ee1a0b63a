/*
 * Remembers when frames were last sent, to everyone and to each address, and measures a request
 * against the latest one that fits. Sent frames only update this state and requests only read it,
 * so Add needs the entries in journal order.
 */
#include "latency/reply_clock.h"

#include <algorithm>

#include "wire/message_codes.h"

namespace vantor::latency {
namespace {

// Addresses told apart at most; past it the oldest knowledge is dropped at once.
constexpr std::size_t kMaxHosts = 4096;

bool IsRequest(const std::string& name) {
  for (int code = 1; code <= wire::kHighestRequestCode; ++code)
    if (wire::RequestName(code) == name) return true;
  return false;
}

}  // namespace

std::string HostOf(const std::string& client) {
  const auto colon = client.rfind(':');
  return colon == std::string::npos ? client : client.substr(0, colon);
}

// The maximum keeps a late entry with an earlier time from moving the clock back. An fp below 1
// counts only towards the overall time.
void ReplyClock::Heard::Note(int fp, std::int64_t t) {
  any = std::max(any, t);
  if (fp >= 1) about[fp] = std::max(about[fp], t);
}

std::optional<Sample> ReplyClock::Add(const journal::Entry& e) {
  if (!e.frame()) return std::nullopt;
  const std::string& name = e.Name();
  if (e.dir == journal::Dir::Tx) {
    if (name == "Heartbeat") return std::nullopt;
    if (e.broadcast()) {
      everyone_.Note(e.fp, e.timeMs);
    } else {
      // Only an address not yet known can trigger the clearing; the broadcast times stay.
      if (hosts_.size() >= kMaxHosts && !hosts_.count(HostOf(e.client))) hosts_.clear();
      hosts_[HostOf(e.client)].Note(e.fp, e.timeMs);
    }
    return std::nullopt;
  }
  if (!IsRequest(name)) return std::nullopt;
  const auto host = hosts_.find(HostOf(e.client));
  const Heard* own = host == hosts_.end() ? nullptr : &host->second;
  const auto about = [&e](const Heard* h) -> std::int64_t {
    if (!h || e.fp < 1) return -1;
    const auto it = h->about.find(e.fp);
    return it == h->about.end() ? -1 : it->second;
  };
  std::int64_t heard = std::max(about(&everyone_), about(own));
  // Also reached when the request names a point nothing was sent about. With a broadcast at 1000
  // and the request at 3500, the sample is 2500 ms.
  if (heard < 0) heard = std::max(everyone_.any, own ? own->any : -1);
  if (heard < 0 || e.timeMs < heard || e.timeMs - heard > kMaxReplyMs) return std::nullopt;
  return Sample{name, static_cast<double>(e.timeMs - heard)};
}

}  // namespace vantor::latency
