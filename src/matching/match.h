#pragma once
// A match: what a frame, a fault's action or a finding must be for a query, a wait, a
// verify or an aimed fault to count it. Every member given must hold: `name`, `dir`
// ("rx", "tx", "fault", "check"), `broadcast`, `channel`, `client` ("address:port"), `fp`,
// and `fields`, an object whose every member names a field that must have exactly that
// value as the decoder's fields write it (numbers as numbers, decimals as their strings,
// lists and records as arrays and objects).
//
// The type and its parsing are pure and sit low, so that the journal (which keeps
// entries) and the faults (which see frames as they pass) share one definition.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/decoder/frame_decoder.h"

namespace vantor::matching {

enum class Dir : std::uint8_t { Rx, Tx, Fault, Check };

// "rx", "tx", "fault", "check".
std::string_view DirName(Dir dir);
std::optional<Dir> ParseDir(std::string_view text);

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
  // Two matches are the same when they were given the same.
  bool operator==(const Match& o) const { return text == o.text; }
};

struct MatchParse {
  std::optional<Match> match;
  std::string error;  // not empty: why the value is not a match
};

// A match from a JSON value; `where` names it in the error ("match", "sequence[2]").
MatchParse ParseMatch(const QJsonValue& value, const std::string& where = "match");

// The match as the JSON object it was given as.
QJsonObject MatchToJson(const Match& m);

// What is known of one frame, an action or a finding without decoding its fields.
struct Subject {
  std::string_view name;
  Dir dir = Dir::Rx;
  bool broadcast = false;
  int channel = 0;
  std::string_view client;
  int fp = -1;
};

// Whether everything but the fields holds.
bool HeadMatches(const Match& m, const Subject& s);

// Whether every field the match names has its value among `fields`, a JSON array of
// {"name", "value"} objects (the first of each name counts).
bool FieldsHold(const Match& m, const QJsonArray& fields);

// Whether a decoded frame passing a channel is one the match describes. Its fields are
// written out only when the match names fields and everything else already holds.
bool MatchesFrame(const Match& m, const Subject& s, const wire::DecodedFrame& frame);

}  // namespace vantor::matching
