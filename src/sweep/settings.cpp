#include "sweep/settings.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <algorithm>
#include <cctype>
#include <functional>

#include "sweep/fault_kinds.h"

namespace vantor::sweep {
namespace {

// A whole number within a limit of the table, refused as "a whole number from 1 to 20".
std::string Whole(const QJsonObject& o, const char* name, const limits::Limit& limit, int& out) {
  if (!o.contains(name)) return {};
  const QJsonValue v = o[name];
  const double d = v.toDouble(-1);
  if (!v.isDouble() || !limits::Takes(limit, d))
    return std::string("'") + name + "' must be a whole number from " + limits::Figure(limit, limit.min) + " to " +
           limits::Figure(limit, limit.max);
  out = static_cast<int>(d);
  return {};
}

std::string Names(const QJsonObject& o, const char* name, std::vector<std::string>& out,
                  const std::function<std::string(const std::string&)>& check) {
  if (!o.contains(name)) return {};
  const QJsonValue v = o[name];
  if (!v.isArray() || v.toArray().size() > static_cast<qsizetype>(kMaxNamed))
    return std::string("'") + name + "' must be a list of at most " + std::to_string(kMaxNamed) + " names";
  for (const auto& n : v.toArray()) {
    const std::string text = n.toString().toStdString();
    if (!n.isString() || text.empty() || text.size() > 64)
      return std::string("'") + name + "' holds names of 1 to 64 characters";
    if (std::string why = check(text); !why.empty()) return std::string("'") + name + "': " + why;
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  return {};
}

}  // namespace

int LateMs(const Settings& s) { return s.patienceMs + std::max(1000, s.patienceMs / 2); }

int BoundMs(const Settings& s) {
  return s.boundMs > 0 ? s.boundMs : std::clamp(4 * s.patienceMs + 5000, 20000, kMaxBoundMs);
}

std::variant<Settings, std::string> ParseSettings(const QJsonObject& body) {
  Settings s;
  if (std::string why = Whole(body, "fp", limits::kPoint, s.fp); !why.empty()) return why;
  if (body.contains("volume")) {
    static const QRegularExpression kVolume(R"(^\d{1,4}(\.\d{1,3})?$)");
    const QString v = body["volume"].toString();
    if (!body["volume"].isString() || !kVolume.match(v).hasMatch() || v.toDouble() <= 0)
      return std::string("'volume' must be a volume above 0 as a text (\"2.00\")");
    s.volume = v.toStdString();
  }
  if (std::string why = Whole(body, "patienceMs", limits::kSweepPatienceMs, s.patienceMs); !why.empty()) return why;
  if (std::string why = Whole(body, "boundMs", limits::kSweepBoundMs, s.boundMs); !why.empty()) return why;
  const auto anyName = [](const std::string& n) -> std::string {
    const bool plain = std::all_of(n.begin(), n.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
    return plain ? std::string() : "'" + n + "' is not a request's name";
  };
  if (std::string why = Names(body, "requests", s.requests, anyName); !why.empty()) return why;
  const auto kindName = [](const std::string& n) -> std::string {
    if (FindKind(n)) return {};
    return "unknown fault kind '" + n + "' (known: " + KindNames() + ")";
  };
  if (std::string why = Names(body, "faults", s.faults, kindName); !why.empty()) return why;
  return s;
}

QJsonObject SettingsJson(const Settings& s) {
  QJsonArray requests, faults;
  for (const std::string& r : s.requests) requests.append(QString::fromStdString(r));
  for (const std::string& f : s.faults) faults.append(QString::fromStdString(f));
  return {{"fp", s.fp},
          {"volume", QString::fromStdString(s.volume)},
          {"patienceMs", s.patienceMs},
          {"lateMs", LateMs(s)},
          {"boundMs", BoundMs(s)},
          {"requests", requests},
          {"faults", faults}};
}

}  // namespace vantor::sweep
