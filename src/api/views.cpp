/*
 * Turns the simulator's model, the configuration and the forecourt tables into the JSON that the
 * API answers with. A point is written as text by AppendPointJson, and PointJson parses that same
 * text, so the two forms cannot drift apart; the other views build Qt objects directly. Points and
 * transactions turn a grade's slot into its protocol id, while ConfigJson gives the slots
 * themselves. Volumes and amounts are handed to the display format as whole ten-thousandths.
 */
#include "api/views.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

#include "api/json_text.h"

#include "common/datetime.h"
#include "config/grade_slots.h"

namespace vantor::api {
namespace {

// Stays in integers so that scaling a figure loses nothing; an n of 0 gives 1.
std::int64_t Pow10(int n) {
  std::int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

QJsonValue OrNull(bool has, const QJsonValue& v) { return has ? v : QJsonValue(QJsonValue::Null); }

}  // namespace

QString StateName(std::uint8_t state) { return QString::fromLatin1(forecourt::StateName(state)); }

QString FormatFigure(const std::string& format, std::int64_t value, int decimals) {
  // A count of places outside 0 to 4 is taken as 4, which leaves the value unscaled and keeps the
  // exponent from going negative. With 2 places, 1234 (12.34) becomes 1234 * 100 = 123400
  // ten-thousandths.
  if (decimals < 0 || decimals > 4) decimals = 4;
  return QString::fromStdString(config::FormatWith(format, value * Pow10(4 - decimals)));
}

void AppendDisplayJson(std::string& out, const simulator::PointView& view) {
  out += R"({"volume":)";
  AppendJsonString(out, view.volumeText);
  out += R"(,"amount":)";
  AppendJsonString(out, view.amountText);
  out += R"(,"price":)";
  AppendJsonString(out, view.priceText);
  out += '}';
}

// The point is written as JSON text: the event stream sends one after every status
// broadcast, and text costs a fraction of building the same QJsonObject.
void AppendPointJson(std::string& out, const PointInputs& in) {
  // Without a record the state code, substates, transaction and lock are all written as 0, so the
  // members are there with or without a server.
  const std::uint8_t state = in.record ? in.record->state : 0;
  const int substates = in.record ? in.record->substates : 0;
  const auto number = [&](const char* key, long long v) {
    out += key;
    out += std::to_string(v);
  };
  out += '{';
  number(R"("fp":)", in.fp);
  out += R"(,"state":)";
  AppendJsonString(out, StateName(state).toStdString());
  number(R"(,"stateCode":)", state);
  number(R"(,"substates":)", substates);
  // Has to come before anything below: fp indexes the model's and the configuration's arrays, and
  // the config and sim pointers are not followed until this check has passed.
  if (in.fp < 1 || in.fp > simulator::kPoints) {
    // A point of the server's table that no configuration can use: its state only.
    out += '}';
    return;
  }
  const config::ConfigModel& cfg = *in.config;
  const simulator::SimulatorModel& sim = *in.sim;
  const auto i = static_cast<std::size_t>(in.fp);
  const simulator::PointView& view = sim.View(in.fp);
  const simulator::TPumpSim& pump = sim.PumpSim[i];
  const auto gradeIds = config::ProtocolGradeIds(cfg);
  // Slots count from 1; an empty or out-of-range slot gives grade 0 instead of reading past the
  // table.
  const auto gradeId = [&](int slot) {
    return slot >= 1 && slot <= config::kGradeCount ? gradeIds[static_cast<std::size_t>(slot)] : 0;
  };

  out += R"(,"nozzles":[)";
  const config::TMuxLine& line = cfg.MuxLines[i];
  // The comma depends on what has been written, not on n, because nozzle 1 may itself be skipped
  // as empty.
  bool first = true;
  for (int n = 1; n <= config::kNozzleCount; ++n) {
    const int slot = line.nozzle[static_cast<std::size_t>(n)];
    if (slot == 0) continue;
    if (!first) out += ',';
    first = false;
    number(R"({"nozzle":)", n);
    number(R"(,"grade":)", gradeId(slot));
    out += R"(,"gradeName":)";
    AppendJsonLatin1String(
        out, slot <= config::kGradeCount ? cfg.Grades[static_cast<std::size_t>(slot)].name.Str() : std::string());
    out += '}';
  }
  out += ']';

  out += R"(,"liftedNozzle":)";
  // The nozzle number counts as lifted only while the view's stopVisible is set; otherwise null is
  // written, whatever number the pump holds.
  out += view.stopVisible ? std::to_string(pump.nozzle) : std::string("null");
  number(R"(,"flowRate":)", view.flowRate);
  out += R"(,"display":)";
  AppendDisplayJson(out, view);

  const double presetVolume = sim.PresetVolume[i];
  const double presetMoney = sim.PresetMoney[i];
  const int presetGrade = sim.PresetGrade[i];
  // A preset of zero or less means none and becomes null. Others are rounded to ten-thousandths
  // before formatting: 20.5 is passed as 205000.
  const auto figure = [&](const std::string& format, double v) {
    if (v > 0)
      AppendJsonString(out, config::FormatWith(format, std::llround(v * 10000)));
    else
      out += "null";
  };
  out += R"(,"preset":{"volume":)";
  figure(cfg.LittresFormat, presetVolume);
  out += R"(,"amount":)";
  figure(cfg.MoneyFormat, presetMoney);
  out += R"(,"grade":)";
  out += presetGrade != 0 ? std::to_string(gradeId(presetGrade)) : std::string("null");

  // Both "locked" and "lockId" come from this one number, so they always agree; 0 means not
  // locked.
  const int lockId = in.record ? in.record->lockId : 0;
  number(R"(},"sale":{"trans":)", in.record ? in.record->transSeqNo : 0);
  out += lockId != 0 ? R"(,"locked":true)" : R"(,"locked":false)";
  number(R"(,"lockId":)", lockId);
  out += "}}";
}

QJsonObject PointJson(const PointInputs& in) {
  std::string text;
  AppendPointJson(text, in);
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

QJsonArray PosGradesJson(const forecourt::GradeTable& table, int count) {
  QJsonArray out;
  // Bounded by the table's size as well as by count, so a larger count is cut short.
  for (int id = 1; id <= count && id <= forecourt::kGradeCount; ++id) {
    const forecourt::TGradeDef* g = table.Find(id);
    const std::string name(g->name());
    out.append(QJsonObject{{"id", id}, {"name", QString::fromLatin1(name.c_str())}, {"price", g->price}});
  }
  return out;
}

QJsonObject DecimalsJson(const config::ConfigModel& config) {
  return QJsonObject{{"volume", config.dpLittres}, {"price", config.dpPrice}, {"money", config.dpMoney}};
}

// Each grade slot is listed, but inactive points are left out, so a point must be found by its
// "fp" and not by its place in the array.
QJsonObject ConfigJson(const config::ConfigModel& config) {
  QJsonArray grades;
  for (int k = 1; k <= config::kGradeCount; ++k) {
    const config::TGrade& g = config.Grades[static_cast<std::size_t>(k)];
    grades.append(QJsonObject{{"slot", k}, {"name", QString::fromLatin1(g.name.Str().c_str())}, {"price", g.price}});
  }
  QJsonArray points;
  for (int fp = 1; fp <= config::kLineCount; ++fp) {
    const config::TMuxLine& line = config.MuxLines[static_cast<std::size_t>(fp)];
    if (!line.GetActive()) continue;
    QJsonArray nozzles;
    // Empty nozzles stay in as 0, unlike in a point's view: the array's index n - 1 stands for
    // nozzle n.
    for (int n = 1; n <= config::kNozzleCount; ++n) nozzles.append(line.nozzle[static_cast<std::size_t>(n)]);
    points.append(QJsonObject{{"fp", fp}, {"nozzles", nozzles}});
  }
  return QJsonObject{{"grades", grades}, {"points", points}, {"decimals", DecimalsJson(config)}};
}

// The text carries no zone suffix and no fraction of a second.
QString IsoTime(double oleDate) {
  const DecodedDateTime d = DecodeDateTime(oleDate);
  return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
}

QJsonObject TransactionJson(const forecourt::StoredSale& row, const config::ConfigModel& config,
                            const std::array<int, config::kGradeCount + 1>& gradeIds) {
  const forecourt::TTransRecord& r = row.record;
  // The record holds a slot, which indexes gradeIds to give the protocol id; a slot out of range
  // is reported as grade 0.
  const int grade = r.gradeid >= 1 && r.gradeid <= config::kGradeCount ? gradeIds[r.gradeid] : 0;
  return QJsonObject{
      {"trans", row.trans},
      {"fp", OrNull(row.fp != 0, row.fp)},
      {"grade", grade},
      {"nozzle", r.OptionNo},
      {"volume", FormatFigure(config.LittresFormat, r.Volume, config.dpLittres)},
      {"amount", FormatFigure(config.MoneyFormat, r.money, config.dpMoney)},
      {"price", r.price},
      {"time", IsoTime(r.startdatetime)},
      {"state", QString::fromLatin1(row.state)},
  };
}

}  // namespace vantor::api
