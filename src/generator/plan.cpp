#include "generator/plan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>
#include <optional>

#include "common/fixed_point.h"

namespace vantor::generator {
namespace {

const char* const kMembers[] = {"points", "customersPerHour", "volume", "walkOffAfterS", "durationS", "seed"};

// A whole number in [lo, hi] given as a JSON number.
std::optional<std::int64_t> Whole(const QJsonValue& v, std::int64_t lo, std::int64_t hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) || d > static_cast<double>(hi))
    return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// A volume: a text such as "12.34" (at most four decimals) or a JSON number, in 1/10000
// units.
std::optional<std::int64_t> Volume4(const QJsonValue& v) {
  if (v.isDouble()) {
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > 1e6) return std::nullopt;
    const double scaled = d * 10000;
    if (std::fabs(scaled - std::round(scaled)) > 1e-6) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(scaled));
  }
  if (!v.isString()) return std::nullopt;
  const QString s = v.toString();
  if (s.isEmpty() || s.size() > 12) return std::nullopt;
  std::int64_t whole = 0, frac = 0;
  int decimals = -1;
  for (QChar c : s) {
    if (c == '.') {
      if (decimals >= 0) return std::nullopt;
      decimals = 0;
      continue;
    }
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
  for (int d = decimals < 0 ? 0 : decimals; d < 4; ++d) frac *= 10;
  return whole * 10000 + frac;
}

std::string Fixed(std::int64_t v4) { return FormatFixed4(v4, 2); }

}  // namespace

PlanParse ParsePlan(const QJsonObject& o) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char* m : kMembers) known = known || it.key() == QLatin1String(m);
    if (!known) return "unknown member '" + it.key().toStdString() + "'";
  }
  Plan plan;
  if (!o.contains("points")) return std::string("points: give the fuelling points the customers come to, as [1, 2]");
  const QJsonValue points = o.value("points");
  if (!points.isArray() || points.toArray().isEmpty() || points.toArray().size() > kMaxPoint)
    return std::string("points: must be a list of 1..20 point numbers");
  for (const QJsonValue p : points.toArray()) {
    const auto fp = Whole(p, 1, kMaxPoint);
    if (!fp) return std::string("points: each must be a point number 1..20");
    for (int seen : plan.points)
      if (seen == *fp) return "points: point " + std::to_string(*fp) + " is named twice";
    plan.points.push_back(static_cast<int>(*fp));
  }
  if (o.contains("customersPerHour")) {
    const QJsonValue v = o.value("customersPerHour");
    const double d = v.toDouble();
    if (!v.isDouble() || !std::isfinite(d) || d < 0.1 || d > kMaxCustomersPerHour)
      return std::string("customersPerHour: must be a number 0.1..3600");
    plan.customersPerHour = d;
  }
  if (o.contains("volume")) {
    const QJsonValue v = o.value("volume");
    if (!v.isObject()) return std::string(R"(volume: must be an object such as {"min": "5.00", "max": "60.00"})");
    const QJsonObject vo = v.toObject();
    for (auto it = vo.begin(); it != vo.end(); ++it)
      if (it.key() != "min" && it.key() != "max") return "volume: unknown member '" + it.key().toStdString() + "'";
    const std::string range = " must be a volume such as \"12.50\" from " + Fixed(kMinVolume4) + " to " +
                              Fixed(kMaxVolume4) + ", with at most 4 decimals";
    if (vo.contains("min")) {
      const auto min = Volume4(vo.value("min"));
      if (!min || *min < kMinVolume4 || *min > kMaxVolume4) return "volume.min:" + range;
      plan.volumeMin4 = *min;
    }
    if (vo.contains("max")) {
      const auto max = Volume4(vo.value("max"));
      if (!max || *max < kMinVolume4 || *max > kMaxVolume4) return "volume.max:" + range;
      plan.volumeMax4 = *max;
    }
    if (plan.volumeMin4 > plan.volumeMax4)
      return "volume: min " + Fixed(plan.volumeMin4) + " is above max " + Fixed(plan.volumeMax4);
  }
  if (o.contains("walkOffAfterS")) {
    const auto s = Whole(o.value("walkOffAfterS"), 1, kMaxWalkOffS);
    if (!s) return std::string("walkOffAfterS: must be a whole number of seconds 1..3600");
    plan.walkOffAfterS = static_cast<int>(*s);
  }
  if (o.contains("durationS")) {
    const auto s = Whole(o.value("durationS"), 1, kMaxDurationS);
    if (!s) return std::string("durationS: must be a whole number of seconds 1..604800");
    plan.durationS = static_cast<int>(*s);
  }
  if (o.contains("seed")) {
    const auto s = Whole(o.value("seed"), 0, kMaxSeed);
    if (!s) return std::string("seed: must be a whole number 0..9007199254740991");
    plan.seed = static_cast<std::uint64_t>(*s);
  }
  return plan;
}

PlanParse ParsePlanText(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return "the body is not JSON: " + error.errorString().toStdString();
  if (!doc.isObject()) return std::string("the body must be a JSON object");
  return ParsePlan(doc.object());
}

QJsonObject PlanToJson(const Plan& plan) {
  QJsonArray points;
  for (int fp : plan.points) points.append(fp);
  const auto volume = [](std::int64_t v4) { return QString::fromStdString(FormatFixed4(v4, v4 % 100 == 0 ? 2 : 4)); };
  return QJsonObject{{"points", points},
                     {"customersPerHour", plan.customersPerHour},
                     {"volume", QJsonObject{{"min", volume(plan.volumeMin4)}, {"max", volume(plan.volumeMax4)}}},
                     {"walkOffAfterS", plan.walkOffAfterS},
                     {"durationS", plan.durationS},
                     {"seed", static_cast<double>(plan.seed)}};
}

}  // namespace vantor::generator
