// The routes of recording by doing: start a recording, see whether one runs, and stop it,
// which answers the scenario recorded as YAML text.
#include <QJsonDocument>
#include <algorithm>

#include "api/api_server.h"
#include "api/bodies.h"
#include "recording/recorder.h"

namespace vantor::api {
namespace {

// The step count is read only while a recording runs. In the idle state the answer is
// {"recording": false, "steps": 0}, whatever the recorder still returns for its last run.
QJsonObject StateOf(const recording::Recorder& r) {
  return QJsonObject{{"recording", r.recording()}, {"steps", r.recording() ? r.stepCount() : 0}};
}

}  // namespace

// The body is empty, {} or {"name": text}: the scenario's name.
ApiResponse ApiServer::PostRecording(const ApiRequest& r) {
  QString name;
  // A body of blanks alone counts as empty: it skips the JSON parser, which would refuse it, and
  // the recording starts with an empty name.
  if (!r.body.trimmed().isEmpty()) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
      return Error(400, "the body must be empty or a JSON object such as {\"name\": \"Postpay on point 1\"}");
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it)
      if (it.key() != "name") return Error(400, "unknown member '" + it.key() + "'");
    if (o.contains("name")) {
      const QJsonValue v = o.value("name");
      const QString text = v.toString();
      const bool control =
          std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
      // The type test is needed because toString gives an empty text for a number or null. The
      // length is taken before trimming, so blanks at the ends count towards the bound although
      // they are dropped from the name kept.
      if (!v.isString() || text.trimmed().isEmpty() ||
          !limits::Takes(limits::kScenarioName, static_cast<double>(text.size())) || control)
        return Error(400, "name: must be a text of one line, " +
                              QString::fromStdString(limits::Text(limits::kScenarioName)) +
                              ", without control characters");
      name = v.toString().trimmed();
    }
  }
  // The recorder decides whether it can start, and any refusal of its own becomes a 409, since the
  // input has passed its checks by now.
  const emulator::Outcome started = services_.recorder.Start(name);
  if (!started.ok()) return Error(409, QString::fromStdString(started.reason()));
  return {201, StateOf(services_.recorder)};
}

ApiResponse ApiServer::GetRecording(const ApiRequest& r) {
  if (!r.query.isEmpty()) return Error(400, "unknown parameter '" + r.query.queryItems().front().first + "'");
  return {200, StateOf(services_.recorder)};
}

ApiResponse ApiServer::DeleteRecording(const ApiRequest& r) {
  const auto body = ParseEmpty(r.body);
  if (const QString* e = std::get_if<QString>(&body)) return Error(400, *e);
  // Stop returns only the YAML text, with no outcome to test, so the idle case has to be refused
  // before the call.
  if (!services_.recorder.recording()) return Error(409, "no recording is running; start one with POST");
  const std::string yaml = services_.recorder.Stop();
  return ApiResponse::Text("application/yaml", QByteArray::fromStdString(yaml));
}

}  // namespace vantor::api
