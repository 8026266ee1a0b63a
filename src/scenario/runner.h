#pragma once
// Running a scenario on the Qt event loop: each gesture is the emulator's own (the same
// call the window and the control API make), each expectation is watched without
// blocking (looked at again whenever the journal grows and on a short timer, failed when
// its time is up). Every step is written to the traffic log (caption SCENARIO) and is an
// event (signal `event`, type "scenario") as it starts and ends.
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator/outcome.h"
#include "scenario/scenario.h"

namespace vantor::emulator {
class Emulator;
}

namespace vantor::scenario {

enum class StepStatus { Pending, Running, Passed, Failed, Skipped };
const char* StatusName(StepStatus s);

// What the program lends the runner for the steps whose work lives elsewhere.
struct Hooks {
  // Applies a config body (already checked by Checkers::config).
  std::function<emulator::Outcome(const QJsonObject&)> config;
  // Runs the customer generator with the object and calls `done` when it has finished.
  // Null: the step fails, the generator not being available.
  std::function<void(const QJsonObject&, std::function<void(emulator::Outcome)> done)> generate;
};

struct Result {
  bool done = false;
  bool passed = false;
  bool stopped = false;
  int failedStep = -1;                // index into Scenario::all
  Place place;                        // of the failing step
  std::string failure;                // "line 12: {expect: ...}: the reason"
  std::vector<std::string> nearest;   // journal entries nearest to what was expected
  std::vector<std::string> findings;  // findings raised while it ran, one line each
  std::int64_t ms = 0;                // how long it ran
};

class Runner final : public QObject {
  Q_OBJECT

 public:
  Runner(emulator::Emulator& emulator, Scenario scenario, Hooks hooks, int id = 0);
  ~Runner() override;

  void Start();
  // Stops at once: nothing more is done, the result says stopped.
  void Stop();
  // Confirms a prompt that waits; false when no such prompt waits.
  bool Confirm(int prompt);
  // The prompt waiting for a confirmation (0: none).
  int waitingPrompt() const;

  int id() const { return id_; }
  const Scenario& scenario() const { return scenario_; }
  const Result& result() const { return result_; }
  StepStatus status(int index) const { return status_[static_cast<std::size_t>(index)]; }
  const std::string& reason(int index) const { return reasons_[static_cast<std::size_t>(index)]; }
  // The step running now (the latest one started); -1 before the first.
  int current() const { return current_; }

 Q_SIGNALS:
  // An event of type "scenario", for the event stream, the window and the console.
  void event(const QJsonObject& event);
  void stepChanged(int index);
  void finished();

 private:
  struct Branch;  // where one line of steps stands (its own journal mark)
  using Done = std::function<void(bool ok)>;

  void RunList(const std::vector<Step>* list, std::size_t i, std::shared_ptr<Branch> b, Done done);
  void RunStep(const Step& s, std::shared_ptr<Branch> b, Done done);
  void Gesture(const Step& s, Branch& b, const std::function<void(emulator::Outcome)>& done);
  void Watch(const Step& s, std::shared_ptr<Branch> b, Done done);
  void Finish(const Step& s, bool ok, const std::string& reason, Done done);
  void End(bool passed);
  void Poll();
  void Emit(QJsonObject e);
  bool Alive() const { return running_; }

  // An expectation being watched.
  struct Watcher;
  emulator::Emulator& emulator_;
  Scenario scenario_;
  Hooks hooks_;
  int id_;
  bool running_ = false;
  std::vector<StepStatus> status_;
  std::vector<std::string> reasons_;
  int current_ = -1;
  Result result_;
  std::int64_t startedMs_ = 0;
  int firstFinding_ = 0;  // findings with a higher id came while the scenario ran
  std::map<std::string, int> faultIds_;
  std::map<int, int> saleBaseline_;  // fp -> its newest trans when the scenario began
  std::vector<std::shared_ptr<Watcher>> watchers_;
  QTimer poll_;
  QMetaObject::Connection journalGrew_;
  int nextPrompt_ = 0;
  std::map<int, Done> prompts_;  // prompts waiting for a confirmation
  std::vector<std::unique_ptr<QTimer>> timers_;
};

}  // namespace vantor::scenario
