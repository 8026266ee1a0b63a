/*
 * Turns the query or JSON body of a request into typed values, stopping at the first fault, which
 * comes back as text in place of the value. The parsers share small readers for 'since' and
 * 'timeoutMs', leave the members of a match to journal::ParseMatch, and take their number ranges
 * from the limits table. An optional member that is absent keeps the default its struct was built
 * with. Results are built in local values, so a refused request leaves nothing half applied.
 */
#include "api/journal_bodies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace vantor::api {
namespace {

// The range is checked on the double before the cast, since converting a double that does not fit
// the integer type is undefined. A JSON string such as "5" is refused, not converted.
std::optional<std::uint64_t> Seq(const QJsonValue& v) {
  if (!v.isDouble() || !limits::Takes(limits::kJournalSeq, v.toDouble())) return std::nullopt;
  return static_cast<std::uint64_t>(v.toDouble());
}

// The counterpart of Seq for query text. toULongLong puts up with a leading blank or plus sign, so
// the first character must itself be a digit: "12" can pass, "+12" cannot.
std::optional<std::uint64_t> SeqText(const QString& text) {
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok);
  if (!ok || text.isEmpty() || !text.front().isDigit() || !limits::Takes(limits::kJournalSeq, static_cast<double>(v)))
    return std::nullopt;
  return v;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Serves both a plain and an optional `since`, as either takes the number by assignment. Here
// nullopt means no fault, whether the member was absent or read, and a text is the refusal to hand
// on.
template <class T>
std::optional<QString> ReadSince(const QJsonObject& o, T& since) {
  if (!o.contains("since")) return std::nullopt;
  const auto s = Seq(o["since"]);
  if (!s) return RangeRefusal("since", limits::kJournalSeq);
  since = *s;
  return std::nullopt;
}

std::optional<QString> ReadTimeout(const QJsonObject& o, int& timeoutMs) {
  if (!o.contains("timeoutMs")) return std::nullopt;
  const auto t = WholeIn(o["timeoutMs"], limits::kWaitMs);
  if (!t) return RangeRefusal("timeoutMs", limits::kWaitMs);
  timeoutMs = *t;
  return std::nullopt;
}

}  // namespace

// `since` and `limit` go straight into the result; the other keys are gathered into a JSON object
// so that ParseMatch judges them as it does a match from a body. A key given twice keeps its later
// value, though each `since` and `limit` must be valid on its own.
Parsed<JournalQuery> ParseJournalQuery(const QUrlQuery& query) {
  JournalQuery out;
  QJsonObject match;
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == "since") {
      out.since = SeqText(raw);
      if (!out.since) return RangeRefusal("since", limits::kJournalSeq);
    } else if (key == "limit") {
      bool ok = false;
      const int v = raw.toInt(&ok);
      if (!ok || !limits::Takes(limits::kJournalPage, v)) return RangeRefusal("limit", limits::kJournalPage);
      out.limit = static_cast<std::size_t>(v);
    } else if (key == "name" || key == "dir" || key == "client") {
      match.insert(key, raw);
    } else if (key == "broadcast") {
      if (raw != "true" && raw != "false") return QString("'broadcast' must be true or false");
      // Stored as a boolean, and channel and fp below as numbers, because the raw query text would
      // reach ParseMatch as strings.
      match.insert(key, raw == "true");
    } else if (key == "channel" || key == "fp") {
      bool ok = false;
      const int v = raw.toInt(&ok);
      if (!ok) return "'" + key + "' must be a whole number";
      match.insert(key, v);
    } else {
      return "unknown parameter '" + key + "'";
    }
  }
  journal::MatchParse m = journal::ParseMatch(match, "parameters");
  if (!m.match) return Q(m.error);
  out.match = std::move(*m.match);
  return out;
}

Parsed<WaitBody> ParseWait(const QByteArray& body) {
  auto parsed = ParseObject(body, {"match", "since", "timeoutMs"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  WaitBody out;
  if (!o.contains("match")) return QString("'match' is required: the entry to wait for");
  journal::MatchParse m = journal::ParseMatch(o["match"]);
  if (!m.match) return Q(m.error);
  out.match = std::move(*m.match);
  if (auto e = ReadSince(o, out.since)) return *e;
  if (auto e = ReadTimeout(o, out.timeoutMs)) return *e;
  return out;
}

Parsed<VerifyBody> ParseVerify(const QByteArray& body) {
  auto parsed = ParseObject(body, {"match", "count", "sequence", "since"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  VerifyBody out;
  // Equal answers mean both members or neither, so one test refuses both cases.
  if (o.contains("match") == o.contains("sequence")) return QString("give either 'match' (with 'count') or 'sequence'");
  if (auto e = ReadSince(o, out.since)) return *e;
  if (o.contains("sequence")) {
    if (o.contains("count")) return QString("'count' goes with 'match', not with 'sequence'");
    const QJsonValue seq = o["sequence"];
    if (!seq.isArray() || !limits::Takes(limits::kSequenceMatches, static_cast<double>(seq.toArray().size())))
      return RangeRefusal("sequence", limits::kSequenceMatches);
    int k = 0;
    for (const QJsonValue v : seq.toArray()) {
      // The label carries the index counted from 0, so the second match is parsed as sequence[1].
      journal::MatchParse m = journal::ParseMatch(v, "sequence[" + std::to_string(k++) + "]");
      if (!m.match) return Q(m.error);
      out.sequence.push_back(std::move(*m.match));
    }
    return out;
  }
  journal::MatchParse m = journal::ParseMatch(o["match"]);
  if (!m.match) return Q(m.error);
  out.sequence.push_back(std::move(*m.match));
  // A single match is held as a sequence of one; this flag tells it from a real sequence that
  // happens to have one entry.
  out.counted = true;
  if (o.contains("count")) {
    const QJsonValue c = o["count"];
    const QString bad = "'count' must be a whole number 0 or more, or {\"min\": a, \"max\": b}";
    if (c.isObject()) {
      const QJsonObject b = c.toObject();
      for (auto it = b.begin(); it != b.end(); ++it)
        if (it.key() != "min" && it.key() != "max") return bad;
      // An object starts from 0, so {"max": 3} means 0 to 3. Without a max the upper bound stays
      // as CountBounds sets it.
      out.bounds.min = 0;
      if (b.contains("min")) {
        const auto v = Seq(b["min"]);
        if (!v) return bad;
        out.bounds.min = *v;
      }
      if (b.contains("max")) {
        const auto v = Seq(b["max"]);
        if (!v) return bad;
        out.bounds.max = *v;
      }
      if (out.bounds.min > out.bounds.max) return QString("'count': 'min' is above 'max'");
    } else {
      const auto n = Seq(c);
      if (!n) return bad;
      // A plain number is an exact count: 2 gives min 2 and max 2.
      out.bounds = {*n, *n};
    }
  }
  return out;
}

Parsed<PointWaitBody> ParsePointWait(const QByteArray& body, const QStringList& validStates) {
  auto parsed = ParseObject(body, {"state", "states", "timeoutMs"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  PointWaitBody out;
  if (o.contains("state") == o.contains("states")) return QString("give either 'state' or 'states'");
  const QString bad = "a state is one of " + validStates.join(", ");
  if (o.contains("state")) {
    if (!validStates.contains(o["state"].toString())) return "'state': " + bad;
    out.states << o["state"].toString();
  } else {
    if (!o["states"].isArray() || o["states"].toArray().isEmpty())
      return QString("'states' must be an array of state names");
    for (const QJsonValue v : o["states"].toArray()) {
      if (!validStates.contains(v.toString())) return "'states': " + bad;
      out.states << v.toString();
    }
  }
  if (auto e = ReadTimeout(o, out.timeoutMs)) return *e;
  return out;
}

Parsed<checks::Thresholds> ParseThresholds(const QByteArray& body, const checks::Thresholds& current) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return "the body is not JSON: " + error.errorString();
  if (!doc.isObject()) return QString("the body must be a JSON object");
  const QJsonObject o = doc.object();
  QStringList names;
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) names << QString::fromLatin1(d.limit->name);
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!names.contains(it.key())) return "unknown threshold '" + it.key() + "' (there are " + names.join(", ") + ")";
  // Works on a copy, so thresholds the body leaves out keep their current value, and a refusal at
  // a later one applies none of the earlier ones.
  checks::Thresholds out = current;
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) {
    const QString name = QString::fromLatin1(d.limit->name);
    if (!o.contains(name)) continue;
    const auto v = WholeIn(o[name], *d.limit);
    if (!v) return RangeRefusal(name, *d.limit);
    out.*d.field = *v;
  }
  return out;
}

}  // namespace vantor::api
