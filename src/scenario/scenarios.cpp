/*
 * Starts scenario runs one at a time and passes stop, confirm and answer calls to the one still
 * going. Start wraps the scenario in a Runner, forwards its signals and keeps it in a deque, where
 * running() finds it by its unfinished result, so no separate flag has to be kept in step. Stop,
 * Confirm and Answer act only when the given id is that run's, while Find and RunJson also serve
 * ended runs that are still kept.
 */
#include "scenario/scenarios.h"

#include <QJsonArray>

namespace vantor::scenario {

Scenarios::Scenarios(emulator::Emulator& emulator, Hooks hooks, Checkers checkers)
    : emulator_(emulator), hooks_(std::move(hooks)), checkers_(std::move(checkers)) {
  // The runs count the program's own listeners of the prompts with the others.
  std::function<int()> others = std::move(hooks_.promptListeners);
  // The given hook was moved out first, so this function can replace it without calling itself. It
  // reads the counts at each call, so a remote counter set later is included. It holds this, so
  // copies of the hooks must not be called once this object is gone.
  hooks_.promptListeners = [this, others] {
    return localListeners_ + (remoteListeners_ ? remoteListeners_() : 0) + (others ? others() : 0);
  };
}

int Scenarios::PromptListeners() const { return hooks_.promptListeners(); }

Scenarios::~Scenarios() = default;

Runner* Scenarios::running() const {
  for (const auto& r : runs_)
    if (!r->result().done) return r.get();
  return nullptr;
}

int Scenarios::Start(Scenario scenario) {
  // 0 can mean refusal because ids are counted up before use and begin at 1.
  if (running()) return 0;
  const int id = ++nextId_;
  auto run = std::make_unique<Runner>(emulator_, std::move(scenario), hooks_, id);
  Runner* r = run.get();
  // Connected before the run starts, so that events sent from within its Start() are not lost.
  connect(r, &Runner::event, this, &Scenarios::event);
  connect(r, &Runner::stepChanged, this, [this, id] { Q_EMIT changed(id); });
  connect(r, &Runner::settled, this, [this, id] { Q_EMIT settled(id); });
  connect(r, &Runner::finished, this, [this, id] { Q_EMIT changed(id); });
  // Added before it starts, so running() and Find() know the run when its first signals arrive.
  // The trimming below drops ended runs from the old end.
  runs_.push_back(std::move(run));
  while (runs_.size() > kKeptRuns && runs_.front()->result().done) runs_.pop_front();
  r->Start();
  return id;
}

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

bool Scenarios::Confirm(int id, int prompt) {
  Runner* r = running();
  if (!r || r->id() != id) return false;
  // Prompt 0 stands for whichever one the run waits on; a 0 from waitingPrompt() means there is
  // none.
  const int waiting = prompt != 0 ? prompt : r->waitingPrompt();
  if (waiting == 0) return false;
  return r->Confirm(waiting);
}

emulator::Outcome Scenarios::Answer(int id, int prompt, const PromptAnswer& answer) {
  Runner* r = running();
  if (!r || r->id() != id) return emulator::Outcome::NotFound("scenario " + std::to_string(id) + " is not running");
  const int which = prompt != 0 ? prompt : r->waitingPrompt();
  if (which == 0) return emulator::Outcome::NotFound("scenario " + std::to_string(id) + " waits on no prompt");
  return r->Answer(which, answer);
}

std::vector<QJsonObject> Scenarios::PendingPromptEvents() const {
  std::vector<QJsonObject> out;
  if (const Runner* r = running())
    for (const PendingPrompt& p : r->pendingPrompts()) out.push_back(p.event);
  return out;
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
    if (!step->file.empty()) o.insert("file", QString::fromStdString(step->file));
    if (!run.reason(step->index).empty()) o.insert("reason", QString::fromStdString(run.reason(step->index)));
    steps.append(o);
  }
  // The order decides: done is tested first, and a run that passed reads "passed" even if stopped
  // is set as well.
  const char* state = !res.done ? "running" : res.passed ? "passed" : res.stopped ? "stopped" : "failed";
  // The pending prompt shown is the one that waits for an answer, else the latest.
  QJsonArray prompts;
  QJsonValue prompt(QJsonValue::Null);
  for (const PendingPrompt& p : run.pendingPrompts()) {
    QJsonObject e = p.event;
    // Works on a copy, so the pending prompt keeps its full event for PendingPromptEvents().
    e.remove("type");
    e.remove("run");
    e.remove("event");
    e.insert("waits", p.waits);
    prompts.append(e);
    if (prompt.isNull() || p.waits) prompt = e;
  }
  QJsonObject out{{"id", run.id()},
                  {"name", QString::fromStdString(s.name)},
                  {"file", QString::fromStdString(s.file)},
                  {"state", state},
                  {"current", run.current()},
                  {"prompt", prompt},
                  {"prompts", prompts},
                  {"steps", steps}};
  if (res.done) {
    QJsonArray nearest, findings;
    for (const auto& n : res.nearest) nearest.append(QString::fromStdString(n));
    for (const auto& f : res.findings) findings.append(QString::fromStdString(f));
    QJsonObject result{{"passed", res.passed}, {"ms", static_cast<double>(res.ms)}, {"findings", findings}};
    // Findings are listed for a passed run too; the failure, its line and the nearest entries are
    // added just when it did not pass.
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
