#include "support/suite_run.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QWebSocket>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "api_site.h"
#include "support/event_loop.h"
#include "support/program_site.h"

namespace vantor::test {
namespace {

// The harness of the test POS: it hears the scenario events, does what each prompt asks
// (once: a prompt is told again to a listener that joins late), confirms those that wait
// for it, answers what they ask through the control API, and forgets every hold when a
// run has finished.
class Harness {
 public:
  Harness(const QString& api, Misstep misstep) : api_(api), misstep_(misstep) {}

  void OnEvent(const QJsonObject& e) { events_.push_back(e); }

  // The POS logs on (again, with what it booked, once the link is gone: the program
  // dropped it or the POS gave up on it), the prompts are done, and the POS serves what
  // arrives.
  void Serve() {
    // A POS that never logs on again does nothing more once its link is gone.
    if (pos_ && misstep_ == Misstep::NeverReconnects && (!pos_->client().connected() || pos_->client().closedByPeer()))
      return;
    try {
      if (!pos_)
        pos_ = std::make_unique<TestPos>(5002, "127.0.0.1", 1, misstep_);
      else if (!pos_->client().connected() || pos_->client().closedByPeer())
        pos_->Reconnect();
    } catch (const std::exception&) {
      return;
    }
    // The prompts first: what a scenario asks comes before what the POS does of itself.
    // What a prompt asks for is answered once the POS has taken in what came with it.
    std::vector<QJsonObject> events, asks;
    events.swap(events_);
    for (const QJsonObject& e : events) {
      if (e["event"] == "finished") {
        pos_->ReleaseHolds();
        for (auto& [id, other] : others_) other->ReleaseHolds();
        continue;
      }
      if (e["event"] != "prompt" || !done_.insert({e["run"].toInt(), e["prompt"].toInt()}).second) continue;
      Prompt(e);
      if (e.contains("ask")) asks.push_back(e);
    }
    pos_->Serve();
    for (auto& [id, other] : others_) other->Serve();
    for (const QJsonObject& e : asks) Ask(e);
  }

 private:
  void Prompt(const QJsonObject& e) {
    const bool ignores = misstep_ == Misstep::IgnoresPrompts;
    if (e.contains("action")) {
      const QJsonObject a = e["action"].toObject();
      // A second POS logs on when asked; each action goes to the POS it names (1 by default).
      const int id = a["pos"].toInt(1);
      if (a["do"] == "logon" && id != 1) {
        if (!ignores && !others_.count(id))
          others_[id] = std::make_unique<TestPos>(5002, "127.0.0.1", id, Misstep::Watches,
                                                  a["text"].toString("UNSO_FPSTA_1").toStdString());
        else if (!ignores)
          others_[id]->Follow(a);
      } else if (TestPos* pos = Pos(id)) {
        pos->Follow(a);
      }
    }
    if (!ignores && e["confirm"].toBool()) Post(AnswerPath(e), QJsonObject{{"prompt", e["prompt"]}});
  }

  void Ask(const QJsonObject& e) {
    if (misstep_ == Misstep::IgnoresPrompts) return;
    TestPos* pos = Pos(e["action"].toObject()["pos"].toInt(1));
    const std::optional<QString> value = pos ? pos->Answer(e["ask"].toObject()) : std::nullopt;
    QJsonObject body{{"prompt", e["prompt"]}};
    if (value) {
      body.insert("value", *value);
    } else {
      body.insert("ok", false);
      body.insert("reason", "this POS has nothing booked for it");
    }
    Post(AnswerPath(e), body);
  }

  static QString AnswerPath(const QJsonObject& e) {
    return QString("api/v1/scenarios/%1/answer").arg(e["run"].toInt());
  }

  TestPos* Pos(int id) {
    if (id == 1) return pos_.get();
    const auto it = others_.find(id);
    return it == others_.end() ? nullptr : it->second.get();
  }

  void Post(const QString& path, const QJsonObject& body) {
    const QUrl url(api_);
    Http(url.host(), static_cast<quint16>(url.port()), "POST", "/" + path,
         QJsonDocument(body).toJson(QJsonDocument::Compact));
  }

  QString api_;
  Misstep misstep_;
  std::unique_ptr<TestPos> pos_;
  std::map<int, std::unique_ptr<TestPos>> others_;  // further POS, by id
  std::vector<QJsonObject> events_;
  std::set<std::pair<int, int>> done_;  // prompts done: run and number
};

}  // namespace

void KeepForALook(const std::string& path) {
  const char* dir = std::getenv("VANTOR_KEEP_REPORTS");
  if (!dir || !*dir) return;
  std::error_code ec;
  std::filesystem::copy_file(path, std::filesystem::path(dir) / std::filesystem::path(path).filename(),
                             std::filesystem::copy_options::overwrite_existing, ec);
}

SuiteRun RunSuite(const std::string& program, const std::vector<std::string>& scenarios,
                  const std::vector<std::string>& options, Misstep misstep, int timeoutMs, const Meanwhile& meanwhile) {
  std::vector<std::string> args = options;
  for (const std::string& s : scenarios) args.insert(args.end(), {"--scenario", s});
  ProgramSite site(program, args);
  SuiteRun run;
  if (!site.WaitReady()) {
    run.out = site.Output();
    return run;
  }
  const QString api = QString::fromStdString(site.ReadyField("api"));
  Harness harness(api, misstep);
  QWebSocket events;
  QObject::connect(&events, &QWebSocket::textMessageReceived,
                   [&](const QString& text) { harness.OnEvent(QJsonDocument::fromJson(text.toUtf8()).object()); });
  QString url = api + "api/v1/events?types=scenario";
  events.open(QUrl(url.replace("http://", "ws://")));
  if (!PumpUntil([&] { return events.state() == QAbstractSocket::ConnectedState; }, 5000)) {
    run.out = "the event stream did not connect: " + events.errorString().toStdString();
    return run;
  }
  run.result = site.process().Wait(timeoutMs, [&] {
    harness.Serve();
    if (meanwhile && !site.process().Ended()) meanwhile(api.toStdString(), site.process());
  });
  run.out = site.Output();
  return run;
}

}  // namespace vantor::test
