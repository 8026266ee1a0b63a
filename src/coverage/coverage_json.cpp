/*
 * Turns a Coverage into JSON and back. ToJson writes the tables row by row and adds two things it
 * works out on the spot, the total of each state and the never lists; FromJson ignores both and
 * rebuilds only the stored tables. Reading goes through small helpers that replace a value of the
 * wrong type or range with a default and cap rows and text length, so a malformed document gives
 * defaults or fewer rows, not an error. Rows that end up with the same key are added together.
 */
#include "coverage/coverage_json.h"

#include <QJsonArray>
#include <cmath>
#include <vector>

namespace vantor::coverage {
namespace {

// At most this many rows of each table are read back.
constexpr qsizetype kMaxRows = 10000;
constexpr qsizetype kMaxText = 200;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A value that is not a string becomes an empty text, which is how the null state written by
// ToJson comes back as "".
std::string Text(const QJsonValue& v) { return v.toString().left(kMaxText).toStdString(); }

// Takes whole numbers from 0 to below 9e15, which is under 2^53, so each one is exact as a double.
// 2.5, -1 and a missing member give 0.
std::uint64_t Count(const QJsonValue& v) {
  const double d = v.toDouble(0);
  return d >= 0 && d < 9e15 && d == std::floor(d) ? static_cast<std::uint64_t>(d) : 0;
}

// Values out of range and fractions take the fallback, not the nearest bound: a subcode of 300
// with the range 0 to 255 and fallback 0 is read as 0.
int Int(const QJsonValue& v, int lo, int hi, int fallback) {
  const double d = v.toDouble(fallback);
  return d >= lo && d <= hi && d == std::floor(d) ? static_cast<int>(d) : fallback;
}

// The first kMaxRows values of an array (none when it is not one).
std::vector<QJsonValue> Rows(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  std::vector<QJsonValue> out;
  for (qsizetype i = 0; i < a.size() && i < kMaxRows; ++i) out.push_back(a.at(i));
  return out;
}

double D(std::uint64_t n) { return static_cast<double>(n); }

QJsonArray Named(const std::map<std::string, std::uint64_t>& m, const char* key) {
  QJsonArray out;
  for (const auto& [name, n] : m) out.append(QJsonObject{{key, Q(name)}, {"count", D(n)}});
  return out;
}

// The key has to be the one given to Named for the same table, "name" or "kind". Two rows for one
// name are summed: counts 3 and 4 give 7.
std::map<std::string, std::uint64_t> ReadNamed(const QJsonValue& v, const char* key) {
  std::map<std::string, std::uint64_t> out;
  for (const QJsonValue& row : Rows(v))
    if (row.isObject() && row[key].isString()) out[Text(row[key])] += Count(row["count"]);
  return out;
}

QJsonArray Texts(const std::vector<std::string>& list) {
  QJsonArray out;
  for (const std::string& s : list) out.append(Q(s));
  return out;
}

QJsonObject FormJson(const RequestForm& f) {
  return {{"name", Q(f.name)}, {"subcode", f.subcode}, {"allPoints", f.allPoints}};
}

}  // namespace

QJsonObject ToJson(const Coverage& c) {
  QJsonArray clients;
  for (const std::string& client : c.clients) clients.append(Q(client));
  QJsonArray requests;
  for (const auto& [form, use] : c.requests) {
    QJsonObject o = FormJson(form);
    o.insert("count", D(use.count));
    QJsonArray points;
    for (const int fp : use.points) points.append(fp);
    o.insert("points", points);
    requests.append(o);
  }
  QJsonArray rejections;
  for (const auto& [r, n] : c.rejections)
    rejections.append(QJsonObject{{"request", Q(r.request)},
                                  {"reason", r.reason},
                                  {"state", r.state.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(r.state))},
                                  {"count", D(n)}});
  QJsonArray states;
  for (const auto& [state, byRequest] : c.states) {
    // Derived from the counts by request, 3 and 2 giving 5; FromJson does not read it back.
    std::uint64_t total = 0;
    for (const auto& [name, n] : byRequest) total += n;
    states.append(QJsonObject{{"state", state.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Q(state))},
                              {"count", D(total)},
                              {"requests", Named(byRequest, "name")}});
  }
  QJsonArray checks;
  for (const auto& [code, use] : c.checks)
    checks.append(QJsonObject{{"code", Q(code)}, {"judged", D(use.judged)}, {"findings", D(use.findings)}});
  // Worked out from the tables at each writing, so a coverage read back and written again gets
  // lists that fit the names this program knows.
  const Never n = NeverExercised(c);
  QJsonArray neverRequests;
  for (const RequestForm& f : n.requests) neverRequests.append(FormJson(f));
  return {{"from", D(c.from)},
          {"next", D(c.next)},
          {"truncated", c.truncated},
          {"clients", clients},
          {"moreClients", c.moreClients},
          {"requests", requests},
          {"replies", Named(c.replies, "name")},
          {"broadcasts", Named(c.broadcasts, "name")},
          {"rejections", rejections},
          {"states", states},
          {"faults", Named(c.faults, "kind")},
          {"checks", checks},
          {"never", QJsonObject{{"requests", neverRequests},
                                {"broadcasts", Texts(n.broadcasts)},
                                {"states", Texts(n.states)},
                                {"faults", Texts(n.faults)},
                                {"checks", Texts(n.checks)}}}};
}

Coverage FromJson(const QJsonObject& o) {
  Coverage c;
  c.from = Count(o["from"]);
  c.next = Count(o["next"]);
  c.truncated = o["truncated"].toBool();
  c.moreClients = o["moreClients"].toBool();
  for (const QJsonValue& v : Rows(o["clients"]))
    if (v.isString()) c.clients.insert(Text(v));
  for (const QJsonValue& v : Rows(o["requests"])) {
    if (!v.isObject() || !v["name"].isString()) continue;
    // Indexing creates the row or finds the one already read, so a repeated form adds its count
    // and merges its points.
    RequestUse& use = c.requests[{Text(v["name"]), Int(v["subcode"], 0, 255, 0), v["allPoints"].toBool()}];
    use.count += Count(v["count"]);
    // The fallback 0 doubles as the sign to skip, so points outside 1 to 99 are dropped.
    for (const QJsonValue& p : Rows(v["points"]))
      if (const int fp = Int(p, 1, 99, 0)) use.points.insert(fp);
  }
  c.replies = ReadNamed(o["replies"], "name");
  c.broadcasts = ReadNamed(o["broadcasts"], "name");
  for (const QJsonValue& v : Rows(o["rejections"]))
    if (v.isObject() && v["request"].isString())
      c.rejections[{Text(v["request"]), Int(v["reason"], 0, 255, 0), Text(v["state"])}] += Count(v["count"]);
  for (const QJsonValue& v : Rows(o["states"]))
    if (v.isObject()) {
      auto& byRequest = c.states[Text(v["state"])];
      for (const auto& [name, n] : ReadNamed(v["requests"], "name")) byRequest[name] += n;
    }
  c.faults = ReadNamed(o["faults"], "kind");
  for (const QJsonValue& v : Rows(o["checks"]))
    if (v.isObject() && v["code"].isString()) {
      // Checks the document leaves out get no zero row here, unlike in an Accumulator, so
      // NeverExercised does not list them.
      CheckUse& use = c.checks[Text(v["code"])];
      use.judged += Count(v["judged"]);
      use.findings += Count(v["findings"]);
    }
  return c;
}

}  // namespace vantor::coverage
