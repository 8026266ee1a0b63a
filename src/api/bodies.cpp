#include "api/bodies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>
#include <cmath>

namespace vantor::api {
namespace {

// An integral JSON number in [lo, hi].
std::optional<int> IntIn(const QJsonValue& v, int lo, int hi) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (d != std::floor(d) || d < lo || d > hi) return std::nullopt;
  return static_cast<int>(d);
}

QString Range(const char* field, int lo, int hi) {
  return QString("'%1' must be a whole number %2..%3").arg(field).arg(lo).arg(hi);
}

}  // namespace

Parsed<QJsonObject> ParseObject(const QByteArray& body, std::initializer_list<const char*> allowed) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return "the body is not JSON: " + error.errorString();
  if (!doc.isObject()) return QString("the body must be a JSON object");
  const QJsonObject o = doc.object();
  for (auto it = o.begin(); it != o.end(); ++it) {
    bool known = false;
    for (const char* k : allowed) known = known || it.key() == QLatin1String(k);
    if (!known) return "unknown field '" + it.key() + "'";
  }
  return o;
}

Parsed<LiftBody> ParseLift(const QByteArray& body) {
  auto parsed = ParseObject(body, {"nozzle"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  const auto n = IntIn(o.value("nozzle"), 1, config::kNozzleCount);
  if (!n) return Range("nozzle", 1, config::kNozzleCount);
  return LiftBody{*n};
}

Parsed<FlowBody> ParseFlow(const QByteArray& body) {
  auto parsed = ParseObject(body, {"rate"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const auto r = IntIn(std::get<QJsonObject>(parsed).value("rate"), 0, 10);
  if (!r) return Range("rate", 0, 10);
  return FlowBody{*r};
}

Parsed<std::monostate> ParseEmpty(const QByteArray& body) {
  // An empty body counts as {}.
  if (body.trimmed().isEmpty()) return std::monostate{};
  auto parsed = ParseObject(body, {});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  return std::monostate{};
}

Parsed<emulator::Numbering> ParseCleanStart(const QByteArray& body) {
  if (body.trimmed().isEmpty()) return emulator::Numbering::GoesOn;
  auto parsed = ParseObject(body, {"numbering"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonValue v = std::get<QJsonObject>(parsed).value("numbering");
  if (v.isUndefined() || v == QLatin1String("goesOn")) return emulator::Numbering::GoesOn;
  if (v == QLatin1String("fresh")) return emulator::Numbering::Fresh;
  return QStringLiteral("numbering: must be \"goesOn\" or \"fresh\"");
}

std::optional<std::int64_t> ParseDecimal(const QString& text, int decimals, int scale) {
  static const QRegularExpression re("^([0-9]{1,9})(?:\\.([0-9]+))?$");
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QString frac = m.captured(2);
  if (frac.size() > decimals) return std::nullopt;
  std::int64_t v = m.captured(1).toLongLong();
  for (int i = 0; i < scale; ++i) v *= 10;
  std::int64_t f = frac.isEmpty() ? 0 : frac.toLongLong();
  for (int i = static_cast<int>(frac.size()); i < scale; ++i) f *= 10;
  return v + f;
}

Parsed<DispenseBody> ParseDispense(const QByteArray& body, int volumeDecimals, int moneyDecimals) {
  auto parsed = ParseObject(body, {"volume", "amount"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  if (o.contains("volume") == o.contains("amount")) return QString("give either 'volume' or 'amount'");
  DispenseBody out;
  if (o.contains("volume")) {
    const QJsonValue v = o.value("volume");
    const auto n = v.isString() ? ParseDecimal(v.toString(), volumeDecimals, 4) : std::nullopt;
    if (!n || *n <= 0 || *n > simulator::kMaxDispenseVolume4)
      return QString(
                 "'volume' must be a text such as \"12.34\" above 0 and at most 10000, with at most %1 "
                 "decimal places")
          .arg(volumeDecimals);
    out.volume4 = *n;
  } else {
    const QJsonValue v = o.value("amount");
    const auto n = v.isString() ? ParseDecimal(v.toString(), moneyDecimals, 8) : std::nullopt;
    if (!n || *n <= 0 || *n > kMaxDispenseMoney8)
      return QString(
                 "'amount' must be a text such as \"20.00\" above 0 and at most 1000000, with at most %1 "
                 "decimal places")
          .arg(moneyDecimals);
    out.money8 = *n;
  }
  return out;
}

Parsed<SpeedBody> ParseSpeed(const QByteArray& body) {
  auto parsed = ParseObject(body, {"speed"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonValue v = std::get<QJsonObject>(parsed).value("speed");
  if (!v.isDouble() || !(v.toDouble() >= 1 && v.toDouble() <= 100)) return QString("'speed' must be a number 1..100");
  return SpeedBody{v.toDouble()};
}

Parsed<config::ConfigModel> ParseConfig(const QByteArray& body) {
  auto parsed = ParseObject(body, {"grades", "points", "decimals"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  for (const char* k : {"grades", "points", "decimals"})
    if (!o.contains(k)) return QString("missing field '%1'").arg(k);
  config::ConfigModel layout;

  // Grades: the eight slots, each once.
  const QJsonValue grades = o.value("grades");
  if (!grades.isArray() || grades.toArray().size() != config::kGradeCount)
    return QString("'grades' must list the %1 grade slots").arg(config::kGradeCount);
  QSet<int> slots;
  for (const QJsonValue gv : grades.toArray()) {
    if (!gv.isObject()) return QString("every grade must be an object");
    const QJsonObject g = gv.toObject();
    for (auto it = g.begin(); it != g.end(); ++it)
      if (it.key() != "slot" && it.key() != "name" && it.key() != "price")
        return "unknown field '" + it.key() + "' in a grade";
    const auto slot = IntIn(g.value("slot"), 1, config::kGradeCount);
    if (!slot) return Range("slot", 1, config::kGradeCount);
    if (slots.contains(*slot)) return QString("grade slot %1 is given twice").arg(*slot);
    slots.insert(*slot);
    if (!g.value("name").isString()) return QString("grade slot %1: 'name' must be a text").arg(*slot);
    const QString name = g.value("name").toString();
    if (name.size() > config::kNameLength)
      return QString("grade slot %1: a name has at most %2 characters").arg(*slot).arg(config::kNameLength);
    for (QChar c : name)
      if (c.unicode() > 0xFF || c.unicode() < 0x20)
        return QString("grade slot %1: the name has a character outside Latin-1").arg(*slot);
    const auto price = IntIn(g.value("price"), 0, 9999);
    if (!price) return QString("grade slot %1: 'price' must be a whole number 0..9999").arg(*slot);
    if (!name.isEmpty() && *price == 0) return QString("grade slot %1: a named grade needs a price above 0").arg(*slot);
    config::TGrade& grade = layout.Grades[static_cast<std::size_t>(*slot)];
    grade.name.Assign(name.toLatin1().toStdString());
    grade.price = static_cast<std::uint16_t>(*price);
  }
  // Grades are added one after another: no named slot after an empty one.
  for (int k = 2; k <= config::kGradeCount; ++k)
    if (!layout.Grades[static_cast<std::size_t>(k)].name.Empty() &&
        layout.Grades[static_cast<std::size_t>(k - 1)].name.Empty())
      return QString("grade slot %1 has a name but slot %2 has none").arg(k).arg(k - 1);

  // Points: each at most once, five nozzle slots each naming a named grade slot or 0.
  const QJsonValue points = o.value("points");
  if (!points.isArray()) return QString("'points' must be a list");
  QSet<int> fps;
  for (const QJsonValue pv : points.toArray()) {
    if (!pv.isObject()) return QString("every point must be an object");
    const QJsonObject p = pv.toObject();
    for (auto it = p.begin(); it != p.end(); ++it)
      if (it.key() != "fp" && it.key() != "nozzles") return "unknown field '" + it.key() + "' in a point";
    const auto fp = IntIn(p.value("fp"), 1, config::kLineCount);
    if (!fp) return Range("fp", 1, config::kLineCount);
    if (fps.contains(*fp)) return QString("point %1 is given twice").arg(*fp);
    fps.insert(*fp);
    const QJsonValue nv = p.value("nozzles");
    if (!nv.isArray() || nv.toArray().size() != config::kNozzleCount)
      return QString("point %1: 'nozzles' must list %2 grade slots (0 for none)").arg(*fp).arg(config::kNozzleCount);
    for (int n = 1; n <= config::kNozzleCount; ++n) {
      const auto g = IntIn(nv.toArray().at(n - 1), 0, config::kGradeCount);
      if (!g) return QString("point %1, nozzle %2: a grade slot 0..8").arg(*fp).arg(n);
      if (*g != 0 && layout.Grades[static_cast<std::size_t>(*g)].name.Empty())
        return QString("point %1, nozzle %2: grade slot %3 has no grade").arg(*fp).arg(n).arg(*g);
      layout.MuxLines[static_cast<std::size_t>(*fp)].nozzle[static_cast<std::size_t>(n)] =
          static_cast<std::uint8_t>(*g);
    }
  }

  const QJsonValue dv = o.value("decimals");
  if (!dv.isObject()) return QString("'decimals' must be an object");
  const QJsonObject d = dv.toObject();
  for (auto it = d.begin(); it != d.end(); ++it)
    if (it.key() != "volume" && it.key() != "price" && it.key() != "money")
      return "unknown field '" + it.key() + "' in 'decimals'";
  std::uint8_t* targets[] = {&layout.dpLittres, &layout.dpPrice, &layout.dpMoney};
  const char* names[] = {"volume", "price", "money"};
  for (int i = 0; i < 3; ++i) {
    const auto v = IntIn(d.value(names[i]), 0, config::kMaxDecimals);
    if (!v) return QString("decimals: '%1' must be a whole number 0..%2").arg(names[i]).arg(config::kMaxDecimals);
    *targets[i] = static_cast<std::uint8_t>(*v);
  }
  return layout;
}

}  // namespace vantor::api
