#pragma once
// GET /metrics: the emulator's figures in the Prometheus text format (version 0.0.4).
// The figures are plain counters kept where the work happens; their names and labels
// are made here, only when the route is asked.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "api/journal_figures.h"
#include "faults/fault.h"
#include "protocol/traffic_counters.h"

namespace vantor::api {

using faults::kFaultKindCount;
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The figures of one scrape.
struct MetricsSnapshot {
  std::string version;
  const protocol::TrafficCounters* counters = nullptr;  // null: no frames counted yet
  std::array<bool, 3> listening{};                      // per channel slot
  std::array<std::int64_t, 3> connectionsOpen{};        // per channel slot
  std::array<std::int64_t, kFaultKindCount> faultsActive{};
  std::array<std::uint64_t, kFaultKindCount> faultActions{};
  const std::map<std::string, std::uint64_t>* findings = nullptr;  // raised, by code; null: none
  // The POS's reply latency by request kind (null: no journal, no figures).
  const std::map<std::string, LatencyHistogram>* replyLatency = nullptr;
  std::int64_t eventListeners = 0;
  std::int64_t eventStreamBytes = 0;  // what the stream holds for its listeners
  std::uint64_t logBytesWritten = 0;
  double worstLoopLagS = 0;
  // The process, as the standard process metrics name it; negative: not known.
  double residentBytes = -1;
  double cpuSeconds = -1;
  double startTimeS = -1;
  double openFds = -1;
};

// The message name a counted frame stands for: the request's or reply's name, the
// unsolicited message of that code, "Heartbeat", "UnknownCode" or "Malformed".
// Unsolicited messages of code 0x96 (transaction message and the transaction notices)
// all count as "TransactionMessage".
std::string CountedMessageName(protocol::CountedDirection dir, protocol::ApcClass apc, int kind);

// The whole exposition. Pure.
std::string MetricsText(const MetricsSnapshot& m);

// The process's own figures, read from /proc/self.
void ReadProcessFigures(MetricsSnapshot& m);

}  // namespace vantor::api
