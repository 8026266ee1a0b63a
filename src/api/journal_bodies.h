#pragma once
// Reading the bodies and parameters of the journal's and the checks' routes: pure
// functions from the bytes (or the query) to a value, or the first fault as a text (a 400).
#include <QByteArray>
#include <QStringList>
#include <QUrlQuery>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/bodies.h"
#include "checks/finding.h"
#include "journal/match.h"
#include "journal/query.h"

namespace vantor::api {

inline constexpr int kMaxWaitMs = limits::kWaitMs.Max();
inline constexpr int kDefaultWaitMs = 5000;
inline constexpr int kMaxSequence = limits::kSequenceMatches.Max();

struct JournalQuery {
  std::optional<std::uint64_t> since;  // none: from the oldest entry kept
  std::size_t limit = journal::kDefaultPageLimit;
  journal::Match match;
};
// GET /journal: since, limit and the members of a match as parameters.
Parsed<JournalQuery> ParseJournalQuery(const QUrlQuery& query);

struct WaitBody {
  journal::Match match;
  std::optional<std::uint64_t> since;  // none: the journal's next seq when it arrives
  int timeoutMs = kDefaultWaitMs;
};
Parsed<WaitBody> ParseWait(const QByteArray& body);

struct VerifyBody {
  std::vector<journal::Match> sequence;  // a sequence, or one match counted
  bool counted = false;
  journal::CountBounds bounds;
  std::uint64_t since = 0;
};
Parsed<VerifyBody> ParseVerify(const QByteArray& body);

struct PointWaitBody {
  QStringList states;
  int timeoutMs = kDefaultWaitMs;
};
// `validStates`: the names a state may have.
Parsed<PointWaitBody> ParsePointWait(const QByteArray& body, const QStringList& validStates);

// The thresholds the body names, over the current ones; unknown names are a fault.
Parsed<checks::Thresholds> ParseThresholds(const QByteArray& body, const checks::Thresholds& current);

}  // namespace vantor::api
