#include "app/scenario_run.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "api/bodies.h"
#include "app/run_report.h"
#include "emulator/emulator.h"
#include "generator/generator.h"
#include "generator/plan.h"

namespace vantor::app {

scenario::Checkers ProgramCheckers() {
  scenario::Checkers c;
  c.config = [](const QJsonObject& o) -> std::string {
    const auto parsed = api::ParseConfig(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (const QString* e = std::get_if<QString>(&parsed)) return e->toStdString();
    return {};
  };
  // The same reading of a plan as POST /api/v1/generator, so a wrong plan stops the file
  // before anything runs.
  c.generate = [](const QJsonObject& o) -> std::string {
    const generator::PlanParse parsed = generator::ParsePlan(o);
    if (const std::string* e = std::get_if<std::string>(&parsed)) return *e;
    return {};
  };
  return c;
}

scenario::Hooks ProgramHooks(emulator::Emulator& emulator, generator::Generator* customers) {
  scenario::Hooks h;
  // The same reading and the same model operation as PUT /api/v1/config.
  h.config = [&emulator](const QJsonObject& o) {
    auto parsed = api::ParseConfig(QJsonDocument(o).toJson(QJsonDocument::Compact));
    if (const QString* e = std::get_if<QString>(&parsed)) return emulator::Outcome::Invalid(e->toStdString());
    return emulator.ApplyConfig(std::get<config::ConfigModel>(parsed));
  };
  // The site's one customer generator: a generate step starts a run
  // as POST /api/v1/generator does (refused while one runs) and ends with it. A run that
  // was stopped before its end fails the step.
  if (customers)
    h.generate = [customers](const QJsonObject& plan, std::function<void(emulator::Outcome)> done) {
      const emulator::Outcome started = customers->Start(plan);
      if (!started.ok()) return done(started);
      auto ended = std::make_shared<QMetaObject::Connection>();
      *ended = QObject::connect(customers, &generator::Generator::finished, customers,
                                [customers, ended, done = std::move(done)](const generator::Counts&) {
                                  QObject::disconnect(*ended);
                                  done(customers->state() == generator::Generator::State::Stopped
                                           ? emulator::Outcome::Conflict("the customer generator was stopped")
                                           : emulator::Outcome::Done());
                                });
    };
  return h;
}

ScenarioFiles LoadScenarioFiles(const std::vector<std::string>& paths, const scenario::Checkers& checkers) {
  ScenarioFiles out;
  for (const std::string& path : paths) {
    const scenario::FileList list = scenario::ScenarioFiles(path);
    if (!list.error.empty()) return {{}, list.error};
    for (const std::string& file : list.files) {
      scenario::Loaded loaded = scenario::LoadFile(file, checkers);
      if (!loaded.scenario) return {{}, loaded.error};
      out.scenarios.push_back(std::move(*loaded.scenario));
    }
  }
  return out;
}

ScenarioSession::ScenarioSession(emulator::Emulator& emulator, scenario::Scenarios& scenarios,
                                 std::vector<scenario::Scenario> list, const ProgramOptions& options,
                                 generator::Generator* customers)
    : emulator_(emulator),
      scenarios_(scenarios),
      list_(std::move(list)),
      reportFile_(options.report),
      options_(options),
      recorder_(emulator, scenarios, customers) {
  connect(&scenarios_, &scenario::Scenarios::changed, this, [this](int id) { Ended(id); });
}

void ScenarioSession::Ended(int id) {
  const scenario::Runner* run = scenarios_.Find(id);
  if (id == 0 || id != running_ || !run || !run->result().done) return;
  running_ = 0;
  scenario::CaseReport c{run->scenario().file, run->scenario().name, run->result(), {}};
  std::printf("%s\n", scenario::Line(c).c_str());
  std::fflush(stdout);
  cases_.push_back(std::move(c));
  // The next one starts from the event loop, after the runner has finished its turn.
  QTimer::singleShot(0, this, &ScenarioSession::Next);
}

void ScenarioSession::Start() { QTimer::singleShot(0, this, &ScenarioSession::Next); }

void ScenarioSession::Next() {
  if (next_ < list_.size()) {
    running_ = scenarios_.Start(list_[next_++]);
    if (running_ != 0) {
      runs_.insert(running_);
      // A scenario with nothing to wait for has ended already, before its id was known.
      Ended(running_);
      return;
    }
    // Another run (from the API) holds the forecourt: try again shortly.
    --next_;
    QTimer::singleShot(200, this, &ScenarioSession::Next);
    return;
  }
  int failed = 0;
  for (const auto& c : cases_) failed += c.result.passed ? 0 : 1;
  std::printf("vantor: scenarios: %zu passed, %d failed\n", cases_.size() - static_cast<std::size_t>(failed), failed);
  std::fflush(stdout);
  int rc = failed ? 1 : 0;
  if (!reportFile_.empty()) {
    std::ofstream out(reportFile_, std::ios::binary | std::ios::trunc);
    out << scenario::JUnitXml(cases_);
    if (!out.flush()) {
      std::fprintf(stderr, "vantor: cannot write the report %s\n", reportFile_.c_str());
      rc = 1;
    }
  }
  if (!options_.result.empty() || !options_.reportHtml.empty())
    for (const std::string& why : WriteRunReport(recorder_.Result(OptionsInForce(options_), runs_), options_)) {
      std::fprintf(stderr, "vantor: %s\n", why.c_str());
      rc = 1;
    }
  emulator_.Close();
  QCoreApplication::exit(rc);
}

}  // namespace vantor::app
