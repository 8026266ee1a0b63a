#include "support/suite_run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <map>
#include <memory>

#include "support/event_loop.h"
#include "support/program_site.h"

namespace vantor::test {

SuiteRun RunSuite(const std::string& program, const std::vector<std::string>& scenarios,
                  const std::vector<std::string>& options, Misstep misstep, int timeoutMs) {
  std::vector<std::string> args = options;
  for (const std::string& s : scenarios) args.insert(args.end(), {"--scenario", s});
  ProgramSite site(program, args);
  SuiteRun run;
  if (!site.WaitReady()) {
    run.out = site.Output();
    return run;
  }
  QWebSocket events;
  std::vector<QJsonObject> actions;
  QObject::connect(&events, &QWebSocket::textMessageReceived, [&](const QString& text) {
    const QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
    if (e["event"] == "prompt" && e.contains("action")) actions.push_back(e["action"].toObject());
  });
  QString url = QString::fromStdString(site.ReadyField("api")) + "api/v1/events?types=scenario";
  events.open(QUrl(url.replace("http://", "ws://")));
  if (!PumpUntil([&] { return events.state() == QAbstractSocket::ConnectedState; }, 5000)) {
    run.out = "the event stream did not connect: " + events.errorString().toStdString();
    return run;
  }
  std::unique_ptr<TestPos> pos;
  std::map<int, std::unique_ptr<TestPos>> others;  // further POS, by id
  const auto serve = [&] {
    if (!pos || !pos->client().connected() || pos->client().closedByPeer()) {
      pos.reset();
      try {
        pos = std::make_unique<TestPos>(5002, "127.0.0.1", 1, misstep);
      } catch (const std::exception&) {
        return;
      }
    }
    for (const QJsonObject& a : actions) {
      const int id = a["pos"].toInt(1);
      if (a["do"] == "logon") {
        if (misstep != Misstep::IgnoresPrompts && id != 1 && !others.count(id))
          others[id] = std::make_unique<TestPos>(5002, "127.0.0.1", id, Misstep::Watches);
      } else if (id == 1) {
        pos->Follow(a);
      } else if (others.count(id)) {
        others[id]->Follow(a);
      }
    }
    actions.clear();
    pos->Serve();
    for (auto& [id, other] : others) other->Serve();
  };
  run.result = site.process().Wait(timeoutMs, serve);
  run.out = site.Output();
  return run;
}

}  // namespace vantor::test
