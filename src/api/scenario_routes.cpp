// The scenario routes: a scenario posted as JSON or YAML is read and checked whole (400
// with its line and column when it is bad) and started (202 with its id; 409 while
// another runs); its state, steps and result are read back, it is stopped, and a prompt
// that waits is confirmed.
#include <QJsonArray>

#include "api/api_server.h"
#include "api/bodies.h"
#include "api/event_stream.h"
#include "scenario/scenarios.h"

namespace vantor::api {

ApiResponse ApiServer::PostScenario(const ApiRequest& r) {
  // YAML 1.2 reads JSON too, so one reader serves both media types.
  const scenario::Loaded loaded = scenario::LoadText(r.body.toStdString(), "scenario", services_.scenarios.checkers());
  if (!loaded.scenario) return Error(400, QString::fromStdString(loaded.error));
  if (const scenario::Runner* running = services_.scenarios.running())
    return Error(409, QString("scenario %1 is running; one runs at a time (DELETE /api/v1/scenarios/%1 stops it)")
                          .arg(running->id()));
  const int id = services_.scenarios.Start(*loaded.scenario);
  return {202, QJsonObject{{"id", id}}};
}

ApiResponse ApiServer::GetScenario(const ApiRequest& r) {
  const scenario::Runner* run = services_.scenarios.Find(r.id);
  if (!run) return Error(404, QString("no scenario has id %1").arg(r.id));
  return {200, scenario::Scenarios::RunJson(*run)};
}

ApiResponse ApiServer::DeleteScenario(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  const scenario::Runner* run = services_.scenarios.Find(r.id);
  if (!run) return Error(404, QString("no scenario has id %1").arg(r.id));
  if (run->result().done) return Error(409, QString("scenario %1 has ended already").arg(r.id));
  services_.scenarios.Stop(r.id);
  return {200, scenario::Scenarios::RunJson(*run)};
}

ApiResponse ApiServer::PostScenarioConfirm(const ApiRequest& r) {
  const auto body = ParseObject(r.body.trimmed().isEmpty() ? QByteArray("{}") : r.body, {"prompt"});
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  const QJsonObject o = std::get<QJsonObject>(body);
  int prompt = 0;
  if (o.contains("prompt")) {
    const double p = o["prompt"].toDouble(-1);
    if (!o["prompt"].isDouble() || p < 1 || p > 1e9 || p != static_cast<int>(p))
      return Error(400, "'prompt' must be a prompt's number");
    prompt = static_cast<int>(p);
  }
  const scenario::Runner* run = services_.scenarios.Find(r.id);
  if (!run) return Error(404, QString("no scenario has id %1").arg(r.id));
  if (!services_.scenarios.Confirm(r.id, prompt)) return Error(409, "the scenario waits on no such prompt");
  return {200, scenario::Scenarios::RunJson(*run)};
}

}  // namespace vantor::api
