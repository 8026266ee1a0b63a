#include "sweep/cell_scenario.h"

#include <QJsonDocument>
#include <algorithm>

namespace vantor::sweep {
namespace {

QJsonObject Expect(QJsonObject what) { return {{"expect", what}}; }

// A POS is connected and its harness hears the prompts, as every ready-made scenario asks.
QJsonArray Before() {
  return {Expect({{"clients", QJsonObject{{"channel", 0}, {"min", 1}}}, {"withinMs", 60000}}),
          Expect({{"listeners", QJsonObject{{"min", 1}}}, {"withinMs", 60000}})};
}

QJsonArray Sale(const Settings& s) {
  const QString volume = QString::fromStdString(s.volume);
  return {QJsonObject{{"lift", QJsonObject{{"fp", s.fp}, {"nozzle", 1}}}},
          Expect({{"point", QJsonObject{{"fp", s.fp}, {"state", "Starting"}}}}),  // the POS authorised
          QJsonObject{{"dispense", QJsonObject{{"fp", s.fp}, {"volume", volume}}}},
          Expect({{"sale", QJsonObject{{"fp", s.fp}, {"volume", volume}, {"state", "cleared"}}}}),
          QJsonObject{
              {"prompt", QJsonObject{{"text", QString("Key in the amount booked for the sale on point %1").arg(s.fp)},
                                     {"ask", QJsonObject{{"what", "amount"}, {"fp", s.fp}}}}}}};
}

std::string ScenarioText(const QString& name, int timeoutMs, const QJsonArray& steps) {
  const QJsonObject scenario{
      {"version", 1}, {"name", name}, {"timeoutMs", timeoutMs}, {"before", Before()}, {"steps", steps}};
  // One step a line, so that a failure names the line of its step.
  return QJsonDocument(scenario).toJson(QJsonDocument::Indented).toStdString();
}

// The steps of `more` after those of `steps`.
QJsonArray Joined(QJsonArray steps, const QJsonArray& more) {
  for (const auto& v : more) steps.append(v);
  return steps;
}

QString FromView(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::string BaselineText(const Settings& s) {
  return ScenarioText("Sweep: the baseline sale", BoundMs(s), Joined({QJsonObject{{"reset", QJsonObject{}}}}, Sale(s)));
}

std::string CellText(const Settings& s, const Aim& aim, const FaultKind& kind, const checks::Thresholds& now) {
  const int bound = BoundMs(s);
  const CellSteps cell = kind.steps(MatchOf(aim), Timing{LateMs(s), bound});
  // The POS's recovery is judged by the bound: the checks' time to act (and to answer a
  // call) is no shorter for the cell.
  const QJsonObject checks{{"actMs", std::max(now.actMs, bound)},
                           {"callingS", std::max(now.callingS, (bound + 999) / 1000)}};
  QJsonArray steps = Joined({QJsonObject{{"reset", QJsonObject{}}}, QJsonObject{{"checks", checks}}}, cell.before);
  // What the fault needs beside the sale runs beside it.
  steps = cell.beside.isEmpty() ? Joined(steps, Sale(s))
                                : Joined(steps, {QJsonObject{{"parallel", QJsonArray{Sale(s), cell.beside}}}});
  const QString name =
      QString("Sweep: %1 %2 (%3)").arg(QString::fromStdString(aim.request), FromView(kind.name), FromView(kind.does));
  return ScenarioText(name, bound, steps);
}

}  // namespace vantor::sweep
