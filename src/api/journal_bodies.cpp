#include "api/journal_bodies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace vantor::api {
namespace {

// JSON numbers are exact up to 2^53.
constexpr double kMaxSeq = 9007199254740992.0;

std::optional<std::uint64_t> Seq(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < 0 || d > kMaxSeq) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

std::optional<std::uint64_t> SeqText(const QString& text) {
  bool ok = false;
  const qulonglong v = text.toULongLong(&ok);
  if (!ok || text.isEmpty() || !text.front().isDigit() || static_cast<double>(v) > kMaxSeq) return std::nullopt;
  return v;
}

std::optional<int> Whole(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

template <class T>
std::optional<QString> ReadSince(const QJsonObject& o, T& since) {
  if (!o.contains("since")) return std::nullopt;
  const auto s = Seq(o["since"]);
  if (!s) return QString("'since' must be a journal seq, a whole number 0 or more");
  since = *s;
  return std::nullopt;
}

std::optional<QString> ReadTimeout(const QJsonObject& o, int& timeoutMs) {
  if (!o.contains("timeoutMs")) return std::nullopt;
  const auto t = Whole(o["timeoutMs"], 0, kMaxWaitMs);
  if (!t) return QString("'timeoutMs' must be a whole number 0..%1").arg(kMaxWaitMs);
  timeoutMs = *t;
  return std::nullopt;
}

}  // namespace

Parsed<JournalQuery> ParseJournalQuery(const QUrlQuery& query) {
  JournalQuery out;
  QJsonObject match;
  for (const auto& [key, raw] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == "since") {
      out.since = SeqText(raw);
      if (!out.since) return QString("'since' must be a journal seq, a whole number 0 or more");
    } else if (key == "limit") {
      bool ok = false;
      const int v = raw.toInt(&ok);
      if (!ok || v < 1 || v > static_cast<int>(journal::kMaxPageLimit))
        return QString("'limit' must be a whole number 1..%1").arg(journal::kMaxPageLimit);
      out.limit = static_cast<std::size_t>(v);
    } else if (key == "name" || key == "dir" || key == "client") {
      match.insert(key, raw);
    } else if (key == "broadcast") {
      if (raw != "true" && raw != "false") return QString("'broadcast' must be true or false");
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
  if (o.contains("match") == o.contains("sequence")) return QString("give either 'match' (with 'count') or 'sequence'");
  if (auto e = ReadSince(o, out.since)) return *e;
  if (o.contains("sequence")) {
    if (o.contains("count")) return QString("'count' goes with 'match', not with 'sequence'");
    const QJsonValue seq = o["sequence"];
    if (!seq.isArray() || seq.toArray().isEmpty() || seq.toArray().size() > kMaxSequence)
      return QString("'sequence' must be an array of 1..%1 matches").arg(kMaxSequence);
    int k = 0;
    for (const QJsonValue v : seq.toArray()) {
      journal::MatchParse m = journal::ParseMatch(v, "sequence[" + std::to_string(k++) + "]");
      if (!m.match) return Q(m.error);
      out.sequence.push_back(std::move(*m.match));
    }
    return out;
  }
  journal::MatchParse m = journal::ParseMatch(o["match"]);
  if (!m.match) return Q(m.error);
  out.sequence.push_back(std::move(*m.match));
  out.counted = true;
  if (o.contains("count")) {
    const QJsonValue c = o["count"];
    const QString bad = "'count' must be a whole number 0 or more, or {\"min\": a, \"max\": b}";
    if (c.isObject()) {
      const QJsonObject b = c.toObject();
      for (auto it = b.begin(); it != b.end(); ++it)
        if (it.key() != "min" && it.key() != "max") return bad;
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
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) names << d.name;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!names.contains(it.key())) return "unknown threshold '" + it.key() + "' (there are " + names.join(", ") + ")";
  checks::Thresholds out = current;
  for (const checks::ThresholdDef& d : checks::ThresholdDefs()) {
    if (!o.contains(d.name)) continue;
    const auto v = Whole(o[d.name], d.min, d.max);
    if (!v) return QString("'%1' must be a whole number %2..%3").arg(d.name).arg(d.min).arg(d.max);
    out.*d.field = *v;
  }
  return out;
}

}  // namespace vantor::api
