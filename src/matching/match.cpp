/*
 * Turns a JSON object into a match and tests frames against it. Parsing stops at the first bad
 * member and returns an error in place of a match. Testing goes from cheap to costly: the plain
 * values of the subject are compared first, and the frame's fields are written as JSON and looked
 * up only if those agree. A member that was not given restricts nothing, so an empty object
 * matches every frame.
 */
#include "matching/match.h"

#include <QJsonDocument>
#include <cmath>

#include "common/limits.h"
#include "wire/decoder/fields_json.h"

namespace vantor::matching {
namespace {

// In the order of Dir's enumerators: DirName and ParseDir convert between index and enumerator by
// a cast, so both must change together.
constexpr std::string_view kDirNames[] = {"rx", "tx", "fault", "check"};
constexpr const char* kMembers[] = {"name", "dir", "broadcast", "channel", "client", "fp", "fields"};

// JSON numbers arrive as doubles: 2.0 is taken as 2, while 2.5 is refused. The range is checked
// before the cast, which is undefined for a double that int cannot hold.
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

}  // namespace

std::string_view DirName(Dir dir) { return kDirNames[static_cast<std::size_t>(dir)]; }

std::optional<Dir> ParseDir(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kDirNames); ++i)
    if (kDirNames[i] == text) return static_cast<Dir>(i);
  return std::nullopt;
}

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
  // An ignored misspelling would drop its condition and let the match accept more than was asked,
  // so unknown members are errors.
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
    // The range above still lets 3 and 4 through; this refuses them.
    if (!c || (*c != 1 && *c != 2 && *c != 5)) return fail("'channel' must be 1, 2 or 5");
    m.channel = c;
  }
  if (o.contains("client")) {
    if (!o["client"].isString() || o["client"].toString().size() > 64) return fail("'client' must be \"address:port\"");
    m.client = o["client"].toString().toStdString();
  }
  if (o.contains("fp")) {
    const QJsonValue fp = o["fp"];
    if (!fp.isDouble() || !limits::Takes(limits::kFramePoint, fp.toDouble()))
      return fail("'fp' must be " + limits::Text(limits::kFramePoint));
    m.fp = static_cast<int>(fp.toDouble());
  }
  if (o.contains("fields")) {
    if (!o["fields"].isObject()) return fail("'fields' must be an object of field names and values");
    m.fields = o["fields"].toObject();
  }
  // QJsonObject keeps its keys sorted, so the same members given in another order yield the same
  // text and compare equal.
  m.text = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
  out.match = std::move(m);
  return out;
}

QJsonObject MatchToJson(const Match& m) { return QJsonDocument::fromJson(QByteArray::fromStdString(m.text)).object(); }

bool HeadMatches(const Match& m, const Subject& s) {
  if (m.name && *m.name != s.name) return false;
  if (m.dir && *m.dir != s.dir) return false;
  if (m.broadcast && *m.broadcast != s.broadcast) return false;
  if (m.channel && *m.channel != s.channel) return false;
  if (m.client && *m.client != s.client) return false;
  if (m.fp && *m.fp != s.fp) return false;
  return true;
}

bool FieldsHold(const Match& m, const QJsonArray& fields) {
  if (m.fields.isEmpty()) return true;
  QJsonObject have;
  // The first entry of a name wins: with a = 1 followed by a = 2, a match on 1 holds and one on 2
  // does not. Entries without a name are skipped.
  for (const QJsonValue f : fields) {
    const QString name = f["name"].toString();
    if (!name.isEmpty() && !have.contains(name)) have.insert(name, f["value"]);
  }
  for (auto it = m.fields.begin(); it != m.fields.end(); ++it) {
    const auto found = have.find(it.key());
    // The comparison includes the JSON type, so the number 5 does not equal the string "5".
    if (found == have.end() || found.value() != it.value()) return false;
  }
  return true;
}

bool MatchesFrame(const Match& m, const Subject& s, const wire::DecodedFrame& frame) {
  if (!HeadMatches(m, s)) return false;
  // FieldsHold would also return true here, but only after the fields had been written and parsed
  // for nothing.
  if (m.fields.isEmpty()) return true;
  std::string json;
  wire::AppendFieldsJson(json, frame.fields);
  return FieldsHold(m, QJsonDocument::fromJson(QByteArray::fromStdString(json)).array());
}

}  // namespace vantor::matching
