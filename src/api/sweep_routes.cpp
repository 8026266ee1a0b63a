// The routes of the robustness sweep: start one with its settings (every member optional;
// 400 naming the member at fault, 409 while a sweep or a scenario runs), read its state
// and its matrix as it fills, stop it.
#include "api/api_server.h"
#include "api/bodies.h"
#include "sweep/sweep.h"

namespace vantor::api {

ApiResponse ApiServer::PostSweep(const ApiRequest& r) {
  auto body = ParseObject(r.body.trimmed().isEmpty() ? QByteArray("{}") : r.body,
                          {"fp", "volume", "patienceMs", "boundMs", "requests", "faults"});
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  auto settings = sweep::ParseSettings(std::get<QJsonObject>(body));
  if (const std::string* e = std::get_if<std::string>(&settings)) return Error(400, QString::fromStdString(*e));
  const emulator::Outcome started = services_.sweep.Start(std::get<sweep::Settings>(settings));
  if (!started.ok())
    return Error(started.kind() == emulator::Outcome::Kind::Conflict ? 409 : 400,
                 QString::fromStdString(started.reason()));
  return {202, services_.sweep.ToJson()};
}

ApiResponse ApiServer::GetSweep(const ApiRequest& r) {
  if (!r.query.isEmpty()) return Error(400, "unknown parameter '" + r.query.queryItems().front().first + "'");
  return {200, services_.sweep.ToJson()};
}

ApiResponse ApiServer::DeleteSweep(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  if (!services_.sweep.Stop()) return Error(409, "no sweep is running");
  return {200, services_.sweep.ToJson()};
}

}  // namespace vantor::api
