#pragma once
// A match: what an entry must be for a query, a wait or a verify to count it. Every member
// given must hold: `name`, `dir` ("rx", "tx", "fault", "check"), `broadcast`, `channel`,
// `client` ("address:port"), `fp`, and `fields`, an object whose every member names a field
// of the entry that must have exactly that value as the entry's fields write it (numbers as
// numbers, decimals as their strings, lists and records as arrays and objects).
#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>

#include "journal/entry.h"

namespace vantor::journal {

struct Match {
  std::optional<std::string> name;
  std::optional<Dir> dir;
  std::optional<bool> broadcast;
  std::optional<int> channel;
  std::optional<std::string> client;
  std::optional<int> fp;
  QJsonObject fields;  // empty: any
  // The match as it was given (compact JSON), for the texts that name it.
  std::string text;
};

struct MatchParse {
  std::optional<Match> match;
  std::string error;  // not empty: why the value is not a match
};

// A match from a JSON value; `where` names it in the error ("match", "sequence[2]").
MatchParse ParseMatch(const QJsonValue& value, const std::string& where = "match");

// Whether the entry is one the match describes. Its fields are decoded only when the
// match names fields and everything else already holds.
bool Matches(const Match& m, const Entry& e);

}  // namespace vantor::journal
