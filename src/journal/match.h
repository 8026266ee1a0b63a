#pragma once
// Matches over the journal's entries. The match itself (its members, its parsing) is the
// one of src/matching, shared with the faults that are aimed at frames; see there.
#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>

#include "journal/entry.h"
#include "matching/match.h"

namespace vantor::journal {

using matching::Match;
using matching::MatchParse;
using matching::ParseMatch;

// Whether the entry is one the match describes. Its fields are decoded only when the
// match names fields and everything else already holds.
bool Matches(const Match& m, const Entry& e);

}  // namespace vantor::journal
