/*
 * Turns the JSON body of a request into a checked value, or into the text of a refusal; each
 * parser returns one or the other. ParseObject settles the syntax and the field names first, then
 * the parser checks the values, through WholeIn for whole numbers and ParseDecimal for decimal
 * texts. The limits that decide whether a value fits also word the refusal. The first failure ends
 * the parse, so a body with several mistakes hears of one at a time, and a caller never gets a
 * half-filled result.
 */
#include "api/bodies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

namespace vantor::api {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// A missing field arrives as an undefined value, which is no double, so absent, wrongly typed and
// out of range all give nullopt. The cast would cut 2.7 to 2: turning fractions away rests with
// limits::Takes.
std::optional<int> WholeIn(const QJsonValue& v, const limits::Limit& limit) {
  if (!v.isDouble() || !limits::Takes(limit, v.toDouble())) return std::nullopt;
  return static_cast<int>(v.toDouble());
}

QString RangeRefusal(const QString& field, const limits::Limit& limit) {
  return Q(limits::Refusal(field.toStdString(), limit));
}

// Only looks for names that are not allowed; a missing field passes here, and the caller has to
// notice it.
Parsed<QJsonObject> ParseObject(const QByteArray& body, std::initializer_list<const char*> allowed) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) return "the body is not JSON: " + error.errorString();
  // A list such as [1] is well-formed JSON and gets this far.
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
  // With {} as the body the value is undefined, and the client gets the range refusal for the
  // nozzle.
  const auto n = WholeIn(o.value("nozzle"), limits::kNozzle);
  if (!n) return RangeRefusal("nozzle", limits::kNozzle);
  return LiftBody{*n};
}

Parsed<FlowBody> ParseFlow(const QByteArray& body) {
  auto parsed = ParseObject(body, {"rate"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const auto r = WholeIn(std::get<QJsonObject>(parsed).value("rate"), limits::kFlowRate);
  if (!r) return RangeRefusal("rate", limits::kFlowRate);
  return FlowBody{*r};
}

Parsed<std::monostate> ParseEmpty(const QByteArray& body) {
  // An empty body counts as {}.
  if (body.trimmed().isEmpty()) return std::monostate{};
  // With no names allowed, every field is unknown, so only {} passes.
  auto parsed = ParseObject(body, {});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  return std::monostate{};
}

Parsed<emulator::Numbering> ParseCleanStart(const QByteArray& body) {
  if (body.trimmed().isEmpty()) return emulator::Numbering::GoesOn;
  auto parsed = ParseObject(body, {"numbering"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonValue v = std::get<QJsonObject>(parsed).value("numbering");
  // Leaving the field out means the same as "goesOn", but an explicit null is not undefined and is
  // refused below.
  if (v.isUndefined() || v == QLatin1String("goesOn")) return emulator::Numbering::GoesOn;
  if (v == QLatin1String("fresh")) return emulator::Numbering::Fresh;
  return QStringLiteral("numbering: must be \"goesOn\" or \"fresh\"");
}

// Reads a decimal text as a whole number of 10^-scale units, without floating point, so no
// rounding creeps in. "12.5" with scale 4: 12 becomes 120000, the fraction 5 becomes 5000, the
// result is 125000. Nine whole digits at scale 8 stay below 10^17, well within 64 bits. The caller
// must keep decimals no greater than scale, because a longer fraction is not scaled down.
std::optional<std::int64_t> ParseDecimal(const QString& text, int decimals, int scale) {
  // Signs, exponents, ".5" and "5." do not match. Zero does, so callers that need more than zero
  // must check for it.
  static const QRegularExpression re("^([0-9]{1,9})(?:\\.([0-9]+))?$");
  const auto m = re.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QString frac = m.captured(2);
  // Counts digits, not value: with two decimals "1.500" is refused, never rounded.
  if (frac.size() > decimals) return std::nullopt;
  std::int64_t v = m.captured(1).toLongLong();
  for (int i = 0; i < scale; ++i) v *= 10;
  std::int64_t f = frac.isEmpty() ? 0 : frac.toLongLong();
  // Starts at the digits already there, so the "05" of "1.05" gains two zeros at scale 4 and gives
  // 500, not 5000.
  for (int i = static_cast<int>(frac.size()); i < scale; ++i) f *= 10;
  return v + f;
}

Parsed<DispenseBody> ParseDispense(const QByteArray& body, int volumeDecimals, int moneyDecimals) {
  auto parsed = ParseObject(body, {"volume", "amount"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  // The two are equal when both fields are there or neither is; past this line exactly one is.
  if (o.contains("volume") == o.contains("amount")) return QString("give either 'volume' or 'amount'");
  DispenseBody out;
  if (o.contains("volume")) {
    const QJsonValue v = o.value("volume");
    // The figure must be a JSON text; a bare number such as 12.5 is refused like a malformed one.
    const auto n = v.isString() ? ParseDecimal(v.toString(), volumeDecimals, 4) : std::nullopt;
    if (!n || *n <= 0 || *n > simulator::kMaxDispenseVolume4)
      return RangeRefusal("volume", limits::kDispenseVolume) +
             QString(", with at most %1 decimal places").arg(volumeDecimals);
    out.volume4 = *n;
  } else {
    const QJsonValue v = o.value("amount");
    const auto n = v.isString() ? ParseDecimal(v.toString(), moneyDecimals, 8) : std::nullopt;
    if (!n || *n <= 0 || *n > kMaxDispenseMoney8)
      return RangeRefusal("amount", limits::kDispenseAmount) +
             QString(", with at most %1 decimal places").arg(moneyDecimals);
    out.money8 = *n;
  }
  return out;
}

Parsed<SpeedBody> ParseSpeed(const QByteArray& body) {
  auto parsed = ParseObject(body, {"speed"});
  if (auto* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonValue v = std::get<QJsonObject>(parsed).value("speed");
  // Does not go through WholeIn, which would cut the speed to a whole number.
  if (!v.isDouble() || !limits::Takes(limits::kSpeed, v.toDouble())) return RangeRefusal("speed", limits::kSpeed);
  return SpeedBody{v.toDouble()};
}

// The order matters: grades are read into the layout before points, because each nozzle is checked
// against the grade names already stored there.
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
    const auto slot = WholeIn(g.value("slot"), limits::kGradeSlot);
    if (!slot) return RangeRefusal("slot", limits::kGradeSlot);
    // With the exact count checked above, refusing repeats also means that no slot is left out.
    if (slots.contains(*slot)) return QString("grade slot %1 is given twice").arg(*slot);
    slots.insert(*slot);
    // A slot without a grade still needs the field, as an empty text.
    if (!g.value("name").isString()) return QString("grade slot %1: 'name' must be a text").arg(*slot);
    const QString name = g.value("name").toString();
    if (!limits::Takes(limits::kGradeName, static_cast<double>(name.size())))
      return QString("grade slot %1: a name has ").arg(*slot) + Q(limits::Text(limits::kGradeName));
    // Runs before toLatin1, which cannot represent anything above 0xFF; here a euro sign (0x20AC)
    // is refused instead of being altered. Control characters below 0x20 are refused too.
    for (QChar c : name)
      if (c.unicode() > 0xFF || c.unicode() < 0x20)
        return QString("grade slot %1: the name has a character outside Latin-1").arg(*slot);
    const auto price = WholeIn(g.value("price"), limits::kPrice);
    if (!price) return QString("grade slot %1: ").arg(*slot) + RangeRefusal("price", limits::kPrice);
    if (!name.isEmpty() && *price == 0) return QString("grade slot %1: a named grade needs a price above 0").arg(*slot);
    config::TGrade& grade = layout.Grades[static_cast<std::size_t>(*slot)];
    grade.name.Assign(name.toLatin1().toStdString());
    // The narrowing relies on the kPrice check above.
    grade.price = static_cast<std::uint16_t>(*price);
  }
  // Grades are added one after another: no named slot after an empty one.
  for (int k = 2; k <= config::kGradeCount; ++k)
    if (!layout.Grades[static_cast<std::size_t>(k)].name.Empty() &&
        layout.Grades[static_cast<std::size_t>(k - 1)].name.Empty())
      return QString("grade slot %1 has a name but slot %2 has none").arg(k).arg(k - 1);

  // Points: each at most once, five nozzle slots each naming a named grade slot or 0.
  const QJsonValue points = o.value("points");
  // An empty list is accepted; points not listed keep what a new ConfigModel gives them.
  if (!points.isArray()) return QString("'points' must be a list");
  QSet<int> fps;
  for (const QJsonValue pv : points.toArray()) {
    if (!pv.isObject()) return QString("every point must be an object");
    const QJsonObject p = pv.toObject();
    for (auto it = p.begin(); it != p.end(); ++it)
      if (it.key() != "fp" && it.key() != "nozzles") return "unknown field '" + it.key() + "' in a point";
    const auto fp = WholeIn(p.value("fp"), limits::kPoint);
    if (!fp) return RangeRefusal("fp", limits::kPoint);
    if (fps.contains(*fp)) return QString("point %1 is given twice").arg(*fp);
    fps.insert(*fp);
    const QJsonValue nv = p.value("nozzles");
    if (!nv.isArray() || nv.toArray().size() != config::kNozzleCount)
      return QString("point %1: 'nozzles' must list %2 grade slots (0 for none)").arg(*fp).arg(config::kNozzleCount);
    for (int n = 1; n <= config::kNozzleCount; ++n) {
      // Nozzles count from 1 in the layout and in the messages, but from 0 in the JSON list.
      const auto g = WholeIn(nv.toArray().at(n - 1), limits::kNozzleGrade);
      if (!g) return QString("point %1, nozzle %2: ").arg(*fp).arg(n) + Q(limits::Text(limits::kNozzleGrade));
      // 0 means no grade and must skip the lookup.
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
  // Runs in step with the names below: a field added or moved in one array must be in the other.
  std::uint8_t* targets[] = {&layout.dpLittres, &layout.dpPrice, &layout.dpMoney};
  const char* names[] = {"volume", "price", "money"};
  for (int i = 0; i < 3; ++i) {
    // A missing field is refused here as well, so all three are required.
    const auto v = WholeIn(d.value(names[i]), limits::kDecimals);
    if (!v) return "decimals: " + RangeRefusal(names[i], limits::kDecimals);
    *targets[i] = static_cast<std::uint8_t>(*v);
  }
  return layout;
}

}  // namespace vantor::api
