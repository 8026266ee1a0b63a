#include "journal/match.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace vantor::journal {
namespace {

constexpr const char* kMembers[] = {"name", "dir", "broadcast", "channel", "client", "fp", "fields"};

std::optional<int> WholeNumber(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

bool IsKnown(const QString& key) {
  for (const char* k : kMembers)
    if (key == QLatin1String(k)) return true;
  return false;
}

// The fields of an entry, by name (the first of each name).
QJsonObject FieldsByName(const Entry& e) {
  std::string json;
  AppendFieldsJson(json, e);
  const QJsonArray fields =
      QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), static_cast<qsizetype>(json.size()))).array();
  QJsonObject out;
  for (const QJsonValue& f : fields) {
    const QString name = f["name"].toString();
    if (!name.isEmpty() && !out.contains(name)) out.insert(name, f["value"]);
  }
  return out;
}

}  // namespace

MatchParse ParseMatch(const QJsonValue& value, const std::string& where) {
  MatchParse out;
  if (!value.isObject()) {
    out.error = "'" + where + "' must be a JSON object";
    return out;
  }
  const QJsonObject o = value.toObject();
  const auto fail = [&](const std::string& why) {
    out.error = "'" + where + "': " + why;
    return out;
  };
  for (auto it = o.begin(); it != o.end(); ++it)
    if (!IsKnown(it.key()))
      return fail("unknown member '" + it.key().toStdString() +
                  "' (a match has name, dir, broadcast, channel, client, fp and fields)");
  Match m;
  if (o.contains("name")) {
    if (!o["name"].isString() || o["name"].toString().isEmpty() || o["name"].toString().size() > 64)
      return fail("'name' must be a message name");
    m.name = o["name"].toString().toStdString();
  }
  if (o.contains("dir")) {
    const auto dir = o["dir"].isString() ? ParseDir(o["dir"].toString().toStdString()) : std::nullopt;
    if (!dir) return fail("'dir' must be \"rx\", \"tx\", \"fault\" or \"check\"");
    m.dir = dir;
  }
  if (o.contains("broadcast")) {
    if (!o["broadcast"].isBool()) return fail("'broadcast' must be true or false");
    m.broadcast = o["broadcast"].toBool();
  }
  if (o.contains("channel")) {
    const auto c = WholeNumber(o["channel"], 1, 5);
    if (!c || (*c != 1 && *c != 2 && *c != 5)) return fail("'channel' must be 1, 2 or 5");
    m.channel = c;
  }
  if (o.contains("client")) {
    if (!o["client"].isString() || o["client"].toString().size() > 64)
      return fail("'client' must be \"address:port\"");
    m.client = o["client"].toString().toStdString();
  }
  if (o.contains("fp")) {
    const auto fp = WholeNumber(o["fp"], 0, 99);
    if (!fp) return fail("'fp' must be a fuelling point number 0..99");
    m.fp = fp;
  }
  if (o.contains("fields")) {
    if (!o["fields"].isObject()) return fail("'fields' must be an object of field names and values");
    m.fields = o["fields"].toObject();
  }
  m.text = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
  out.match = std::move(m);
  return out;
}

bool Matches(const Match& m, const Entry& e) {
  if (m.name && *m.name != e.Name()) return false;
  if (m.dir && *m.dir != e.dir) return false;
  if (m.broadcast && *m.broadcast != e.broadcast()) return false;
  if (m.channel && *m.channel != e.channel) return false;
  if (m.client && *m.client != e.client) return false;
  if (m.fp && *m.fp != e.fp) return false;
  if (m.fields.isEmpty()) return true;
  const QJsonObject have = FieldsByName(e);
  for (auto it = m.fields.begin(); it != m.fields.end(); ++it) {
    const auto found = have.find(it.key());
    if (found == have.end() || found.value() != it.value()) return false;
  }
  return true;
}

}  // namespace vantor::journal
