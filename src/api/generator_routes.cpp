// The routes of the customer generator: start a run from a plan, read its counts, stop
// it. The plan is parsed and checked by the generator itself (400 naming the member); one
// run at a time (409).
#include "api/api_server.h"
#include "api/bodies.h"
#include "generator/generator.h"

namespace vantor::api {

ApiResponse ApiServer::PostGenerator(const ApiRequest& r) {
  const generator::PlanParse parsed = generator::ParsePlanText(r.body);
  if (const auto* why = std::get_if<std::string>(&parsed)) return Error(400, QString::fromStdString(*why));
  const emulator::Outcome started = services_.customers.Start(std::get<generator::Plan>(parsed));
  if (!started.ok())
    return Error(started.kind() == emulator::Outcome::Kind::Conflict ? 409 : 400,
                 QString::fromStdString(started.reason()));
  return {202, services_.customers.ToJson()};
}

ApiResponse ApiServer::GetGenerator(const ApiRequest& r) {
  if (!r.query.isEmpty()) return Error(400, "unknown parameter '" + r.query.queryItems().front().first + "'");
  return {200, services_.customers.ToJson()};
}

// Stops the run going on, if any; either way the answer is the last run's state and counts.
ApiResponse ApiServer::DeleteGenerator(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  services_.customers.Stop();
  return {200, services_.customers.ToJson()};
}

}  // namespace vantor::api
