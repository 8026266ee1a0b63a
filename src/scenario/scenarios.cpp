/*
 * Starts scenario runs one at a time, keeps them with their results for later lookup, and renders
 * a run as JSON. A run counts as running until its result is done, and that test alone decides
 * whether a new one may start and which one Stop and Confirm reach. Runner signals are passed on,
 * with step changes and the end of a run both reduced to `changed` with the run's id.
 */
#include "scenario/scenarios.h"

#include <QJsonArray>

namespace vantor::scenario {

Scenarios::Scenarios(emulator::Emulator& emulator, Hooks hooks, Checkers checkers)
    : emulator_(emulator), hooks_(std::move(hooks)), checkers_(std::move(checkers)) {}

Scenarios::~Scenarios() = default;

Runner* Scenarios::running() const {
  for (const auto& r : runs_)
    if (!r->result().done) return r.get();
  return nullptr;
}

// Returns the new run's id, or 0 when another run is not done yet.
int Scenarios::Start(Scenario scenario) {
  if (running()) return 0;
  const int id = ++nextId_;
  auto run = std::make_unique<Runner>(emulator_, std::move(scenario), hooks_, id);
  Runner* r = run.get();
  // Connected before r->Start(), so that signals emitted while it starts are not lost.
  connect(r, &Runner::event, this, &Scenarios::event);
  connect(r, &Runner::stepChanged, this, [this, id] { Q_EMIT changed(id); });
  connect(r, &Runner::finished, this, [this, id] { Q_EMIT changed(id); });
  // The new run goes in at the back before trimming; not being done, it stops the loop, so `r`
  // stays valid.
  runs_.push_back(std::move(run));
  while (runs_.size() > kKeptRuns && runs_.front()->result().done) runs_.pop_front();
  r->Start();
  return id;
}

// The pointer lasts only until a later Start trims that run.
const Runner* Scenarios::Find(int id) const {
  for (const auto& r : runs_)
    if (r->id() == id) return r.get();
  return nullptr;
}

bool Scenarios::Stop(int id) {
  Runner* r = running();
  if (!r || r->id() != id) return false;
  r->Stop();
  return true;
}

// Prompt 0 confirms whichever prompt waits: with 3 waiting, 0 and 3 are accepted and 2 is refused.
bool Scenarios::Confirm(int id, int prompt) {
  Runner* r = running();
  if (!r || r->id() != id) return false;
  const int waiting = r->waitingPrompt();
  if (waiting == 0 || (prompt != 0 && prompt != waiting)) return false;
  return r->Confirm(waiting);
}

QJsonObject Scenarios::RunJson(const Runner& run) {
  const Scenario& s = run.scenario();
  const Result& res = run.result();
  QJsonArray steps;
  for (const Step* step : s.all) {
    QJsonObject o{{"step", step->index},
                  {"line", step->place.line},
                  {"text", QString::fromStdString(step->text)},
                  {"status", StatusName(run.status(step->index))}};
    if (!run.reason(step->index).empty()) o.insert("reason", QString::fromStdString(run.reason(step->index)));
    steps.append(o);
  }
  // The order matters: `passed` and `stopped` are looked at only once the run is done.
  const char* state = !res.done ? "running" : res.passed ? "passed" : res.stopped ? "stopped" : "failed";
  QJsonObject out{{"id", run.id()},
                  {"name", QString::fromStdString(s.name)},
                  {"file", QString::fromStdString(s.file)},
                  {"state", state},
                  {"current", run.current()},
                  {"prompt", run.waitingPrompt() ? QJsonValue(run.waitingPrompt()) : QJsonValue(QJsonValue::Null)},
                  {"steps", steps}};
  if (res.done) {
    QJsonArray nearest, findings;
    for (const auto& n : res.nearest) nearest.append(QString::fromStdString(n));
    for (const auto& f : res.findings) findings.append(QString::fromStdString(f));
    QJsonObject result{{"passed", res.passed}, {"ms", static_cast<double>(res.ms)}, {"findings", findings}};
    // A stopped run gets these fields too, unless it also passed.
    if (!res.passed) {
      result.insert("failure", QString::fromStdString(res.failure));
      result.insert("line", res.place.line);
      result.insert("nearest", nearest);
    }
    out.insert("result", result);
  }
  return out;
}

}  // namespace vantor::scenario
