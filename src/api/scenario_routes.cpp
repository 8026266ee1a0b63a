// The scenario routes: a scenario posted as JSON or YAML is read and checked whole (400
// with its line and column when it is bad) and started (202 with its id; 409 while
// another runs); its state, steps, pending prompt and result are read back, it is
// stopped, and a prompt that waits is confirmed (or answered no, with a reason) or given
// the value it asks for.
#include <QJsonArray>
#include <variant>

#include "api/api_server.h"
#include "api/bodies.h"
#include "api/event_stream.h"
#include "scenario/scenarios.h"

namespace vantor::api {

namespace {

// The body of a confirmation or an answer: {prompt, ok, reason, value}, each optional.
struct AnswerBody {
  int prompt = 0;
  scenario::PromptAnswer answer;
};

std::variant<AnswerBody, QString> ParseAnswer(const QByteArray& body, bool takesValue) {
  auto parsed =
      takesValue ? ParseObject(body.trimmed().isEmpty() ? QByteArray("{}") : body, {"prompt", "ok", "reason", "value"})
                 : ParseObject(body.trimmed().isEmpty() ? QByteArray("{}") : body, {"prompt", "ok", "reason"});
  if (const QString* e = std::get_if<QString>(&parsed)) return *e;
  const QJsonObject o = std::get<QJsonObject>(parsed);
  AnswerBody out;
  if (o.contains("prompt")) {
    const double p = o["prompt"].toDouble(-1);
    if (!o["prompt"].isDouble() || p < 1 || p > 1e9 || p != static_cast<int>(p))
      return QString("'prompt' must be a prompt's number");
    out.prompt = static_cast<int>(p);
  }
  if (o.contains("ok")) {
    if (!o["ok"].isBool()) return QString("'ok' must be true or false");
    out.answer.ok = o["ok"].toBool();
  }
  if (o.contains("reason")) {
    const QString reason = o["reason"].toString();
    if (!o["reason"].isString() || !limits::Takes(limits::kAnswerReason, static_cast<double>(reason.size())) ||
        reason.contains('\n') || reason.contains('\r'))
      return RangeRefusal("reason", limits::kAnswerReason);
    out.answer.reason = reason.toStdString();
  }
  if (o.contains("value")) {
    const QJsonValue v = o["value"];
    if (v.isString() && v.toString().size() <= 32)
      out.answer.value = v.toString();
    else if (v.isDouble())
      out.answer.value = QString::number(v.toDouble(), 'f', 6);
    else
      return QString("'value' must be the value asked for, as a text (\"11.00\") or a number");
  }
  return out;
}

}  // namespace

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

ApiResponse ApiServer::PostScenarioConfirm(const ApiRequest& r) { return AnswerScenario(r, false); }

ApiResponse ApiServer::PostScenarioAnswer(const ApiRequest& r) { return AnswerScenario(r, true); }

ApiResponse ApiServer::AnswerScenario(const ApiRequest& r, bool takesValue) {
  const auto body = ParseAnswer(r.body, takesValue);
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  const AnswerBody& a = std::get<AnswerBody>(body);
  const scenario::Runner* run = services_.scenarios.Find(r.id);
  if (!run) return Error(404, QString("no scenario has id %1").arg(r.id));
  const emulator::Outcome o = services_.scenarios.Answer(r.id, a.prompt, a.answer);
  if (!o.ok())
    return Error(o.kind() == emulator::Outcome::Kind::Invalid ? 400 : 409, QString::fromStdString(o.reason()));
  return {200, scenario::Scenarios::RunJson(*run)};
}

}  // namespace vantor::api
