/*
 * Turns the JSON description of a customer run into a Plan, or into a text saying why it is
 * refused, and a Plan back into JSON. Text goes through ParsePlanText, which hands the parsed
 * object to ParsePlan; the checks there run member by member and the first failure ends the parse,
 * so a Plan comes back only when every check has passed. Volumes are held as whole 1/10000 units
 * throughout, so that comparing them is exact.
 */
#include "generator/plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <optional>

#include "common/fixed_point.h"
#include "common/limits.h"

namespace vantor::generator {
namespace {

// ParsePlan refuses a member not listed here before it reads any, so a new member has to be added
// here as well as parsed below.
const char* const kMembers[] = {"points", "customersPerHour", "volume", "walkOffAfterS", "durationS", "seed"};

// A whole number within `limit` given as a JSON number.
std::optional<std::int64_t> Whole(const QJsonValue& v, const limits::Limit& limit) {
  if (!v.isDouble() || !limits::Takes(limit, v.toDouble())) return std::nullopt;
  return static_cast<std::int64_t>(v.toDouble());
}

// The refusal of a member: "durationS: must be a whole number of seconds 1..604800".
std::string Refusal(const char* member, const limits::Limit& limit) {
  return std::string(member) + ": must be " + limits::Text(limit);
}

// The bounds of the volume in 1/10000 units.
const std::int64_t kMinVolume4 = std::llround(limits::kCustomerVolume.min * 10000);
const std::int64_t kMaxVolume4 = std::llround(limits::kCustomerVolume.max * 10000);

// A volume: a text such as "12.34" (at most four decimals) or a JSON number, in 1/10000
// units.
std::optional<std::int64_t> Volume4(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > 1e6) return std::nullopt;
    const double scaled = d * 10000;
    // The product can miss a whole number by a rounding error, hence the small tolerance. 12.34567
    // gives 123456.7, which is 0.3 off, and is refused for its fifth decimal.
    if (std::fabs(scaled - std::round(scaled)) > 1e-6) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(scaled));
  }
  if (!v.isString()) return std::nullopt;
  const QString s = v.toString();
  // Twelve characters bound the sum below too: twelve digits times 10000 stay under 10^16, well
  // within 64 bits.
  if (s.isEmpty() || s.size() > 12) return std::nullopt;
  std::int64_t whole = 0, frac = 0;
  // -1 until the point is seen, then the number of digits after it; this also tells a second point
  // from the first.
  int decimals = -1;
  for (QChar c : s) {
    if (c == '.') {
      if (decimals >= 0) return std::nullopt;
      decimals = 0;
      continue;
    }
    // isDigit also accepts the digits of other scripts, for which subtracting '0' would give no
    // digit value.
    if (!c.isDigit() || c.unicode() > '9') return std::nullopt;
    const int d = c.unicode() - '0';
    if (decimals < 0) {
      whole = whole * 10 + d;
    } else if (++decimals <= 4) {
      frac = frac * 10 + d;
    } else {
      return std::nullopt;
    }
  }
  if (decimals == 0 || s.front() == '.') return std::nullopt;  // "5." and ".5" are not volumes
  // Pads the fraction to four places: "12.3" leaves frac 3 with one decimal, three rounds make it
  // 3000, and the result is 123000.
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) frac *= 10;
  return whole * 10000 + frac;
}

std::string Fixed(std::int64_t v4) { return FormatFixed4(v4, 2); }

}  // namespace

PlanParse ParsePlan(const QJsonObject& o) {
  // A misspelt member would otherwise be ignored and the run would quietly use the default.
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char* m : kMembers) known = known || it.key() == QLatin1String(m);
    if (!known) return "unknown member '" + it.key().toStdString() + "'";
  }
  Plan plan;
  if (!o.contains("points")) return std::string("points: give the fuelling points the customers come to, as [1, 2]");
  const QJsonValue points = o.value("points");
  if (!points.isArray() || !limits::Takes(limits::kCustomerPoints, static_cast<double>(points.toArray().size())))
    return Refusal("points", limits::kCustomerPoints);
  for (const QJsonValue p : points.toArray()) {
    const auto fp = Whole(p, limits::kPoint);
    if (!fp) return "points: each must be " + limits::Text(limits::kPoint);
    // A repeated point would be drawn more often than the others, since customers pick by position
    // in this list.
    for (int seen : plan.points)
      if (seen == *fp) return "points: point " + std::to_string(*fp) + " is named twice";
    plan.points.push_back(static_cast<int>(*fp));
  }
  if (o.contains("customersPerHour")) {
    const QJsonValue v = o.value("customersPerHour");
    // Not passed through Whole, which would make an integer of it: the stream divides 3600 by this
    // rate for the mean gap in seconds, so 60 an hour gives 60.
    if (!v.isDouble() || !limits::Takes(limits::kCustomersPerHour, v.toDouble()))
      return Refusal("customersPerHour", limits::kCustomersPerHour);
    plan.customersPerHour = v.toDouble();
  }
  if (o.contains("volume")) {
    const QJsonValue v = o.value("volume");
    if (!v.isObject()) return std::string(R"(volume: must be an object such as {"min": "5.00", "max": "60.00"})");
    const QJsonObject vo = v.toObject();
    for (auto it = vo.begin(); it != vo.end(); ++it)
      if (it.key() != "min" && it.key() != "max") return "volume: unknown member '" + it.key().toStdString() + "'";
    if (vo.contains("min")) {
      const auto min = Volume4(vo.value("min"));
      if (!min || *min < kMinVolume4 || *min > kMaxVolume4) return Refusal("volume.min", limits::kCustomerVolume);
      plan.volumeMin4 = *min;
    }
    if (vo.contains("max")) {
      const auto max = Volume4(vo.value("max"));
      if (!max || *max < kMinVolume4 || *max > kMaxVolume4) return Refusal("volume.max", limits::kCustomerVolume);
      plan.volumeMax4 = *max;
    }
    // Compared only after both are read, so a lone "min" is held against the default maximum.
    // Equal bounds pass and give every customer the same volume.
    if (plan.volumeMin4 > plan.volumeMax4)
      return "volume: min " + Fixed(plan.volumeMin4) + " is above max " + Fixed(plan.volumeMax4);
  }
  if (o.contains("walkOffAfterS")) {
    const auto s = Whole(o.value("walkOffAfterS"), limits::kWalkOffAfterS);
    if (!s) return Refusal("walkOffAfterS", limits::kWalkOffAfterS);
    plan.walkOffAfterS = static_cast<int>(*s);
  }
  if (o.contains("durationS")) {
    const auto s = Whole(o.value("durationS"), limits::kDurationS);
    if (!s) return Refusal("durationS", limits::kDurationS);
    plan.durationS = static_cast<int>(*s);
  }
  if (o.contains("seed")) {
    const auto s = Whole(o.value("seed"), limits::kGeneratorSeed);
    if (!s) return Refusal("seed", limits::kGeneratorSeed);
    plan.seed = static_cast<std::uint64_t>(*s);
  }
  return plan;
}

PlanParse ParsePlanText(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return "the body is not JSON: " + error.errorString().toStdString();
  // Valid JSON may also be an array at the top, which has no members to read.
  if (!doc.isObject()) return std::string("the body must be a JSON object");
  return ParsePlan(doc.object());
}

QJsonObject PlanToJson(const Plan& plan) {
  QJsonArray points;
  for (int fp : plan.points) points.append(fp);
  // Two decimals when nothing is lost by it, else four: 123400 becomes "12.34" and 123456 becomes
  // "12.3456", both of which Volume4 reads back to the same value.
  const auto volume = [](std::int64_t v4) { return QString::fromStdString(FormatFixed4(v4, v4 % 100 == 0 ? 2 : 4)); };
  return QJsonObject{{"points", points},
                     {"customersPerHour", plan.customersPerHour},
                     {"volume", QJsonObject{{"min", volume(plan.volumeMin4)}, {"max", volume(plan.volumeMax4)}}},
                     {"walkOffAfterS", plan.walkOffAfterS},
                     {"durationS", plan.durationS},
                     {"seed", static_cast<double>(plan.seed)}};
}

}  // namespace vantor::generator
