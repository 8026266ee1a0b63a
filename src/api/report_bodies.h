#pragma once
// Reading the parameters of the routes that hand the journal out in other forms: a
// capture file and a sequence chart take the parameters of GET /journal (since and a
// match), a limit of their own and, for the chart, how far back it looks.
#include <QUrlQuery>
#include <cstdint>
#include <optional>

#include "api/bodies.h"
#include "api/journal_bodies.h"

namespace vantor::api {

inline constexpr std::size_t kMaxCaptureFrames = limits::kCaptureFrames.Max<std::size_t>();
inline constexpr std::size_t kDefaultChartRows = 400;

struct ExportQuery {
  JournalQuery journal;  // since and the match; its limit is the route's own
  std::size_t limit = 0;
  std::optional<int> lastS;  // only the entries of the last so many seconds
};

// `limit`: the bounds of the entries the route hands out; `chart`: whether `lastS` is taken.
Parsed<ExportQuery> ParseExportQuery(const QUrlQuery& query, std::size_t defaultLimit, const limits::Limit& limit,
                                     bool chart);

// GET /coverage: an optional `since`.
Parsed<std::uint64_t> ParseCoverageQuery(const QUrlQuery& query);

}  // namespace vantor::api
