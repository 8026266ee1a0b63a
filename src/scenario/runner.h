#pragma once
// Running a scenario on the Qt event loop: each gesture is the emulator's own (the same
// call the window and the control API make), each expectation is watched without
// blocking (looked at again whenever the journal grows and on a short timer, failed when
// its time is up). Every step is written to the traffic log (caption SCENARIO) and is an
// event (signal `event`, type "scenario") as it starts and ends.
//
// A scenario is judged on its own: once its steps have ended (passed or failed) the POS's
// last frames are let in, its `after` steps run, and the runner puts the forecourt back
// (the faults it added removed, its speed and thresholds back, every prompt closed, the
// forecourt cleared with the numbering going on); a finding raised meanwhile that the
// scenario does not expect fails it. A prompt stays pending until it is answered, the next
// one is given or the scenario ends.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks/finding.h"
#include "emulator/outcome.h"
#include "scenario/prompts.h"
#include "scenario/scenario.h"

namespace vantor::emulator {
class Emulator;
}

namespace vantor::scenario {

enum class StepStatus { Pending, Running, Passed, Failed, Skipped };
const char* StatusName(StepStatus s);

// After its steps, a scenario waits until the POS has sent nothing for kQuietMs (at most
// kSettleMaxMs), so that what it does last (a second clear) is judged with it.
inline constexpr int kQuietMs = 150;
inline constexpr int kSettleMaxMs = 1000;

// What the program lends the runner for the steps whose work lives elsewhere.
struct Hooks {
  // Applies a config body (already checked by Checkers::config).
  std::function<emulator::Outcome(const QJsonObject&)> config;
  // Runs the customer generator with the object and calls `done` when it has finished.
  // Null: the step fails, the generator not being available.
  std::function<void(const QJsonObject&, std::function<void(emulator::Outcome)> done)> generate;
  // How many listen for the prompts (besides those Scenarios counts itself). Null: none.
  std::function<int()> promptListeners;
};

struct Result {
  bool done = false;
  bool passed = false;
  bool stopped = false;
  int failedStep = -1;                // index into Scenario::all
  Place place;                        // of the failing step
  std::string placeFile;              // the included file it stands in; empty: the scenario's
  std::string failure;                // "line 12: {expect: ...}: the reason"
  std::vector<std::string> nearest;   // journal entries nearest to what was expected
  std::vector<std::string> findings;  // findings raised while it ran, one line each
  std::int64_t ms = 0;                // how long it ran
};

// A prompt as the fronts show it while it is pending.
struct PendingPrompt {
  int id = 0;
  QJsonObject event;   // the prompt event: text, action, ask, confirm
  bool waits = false;  // for a confirmation or an answer
};

// The answer to a prompt that waits: confirmed (ok) or not with a reason, or the value an
// ask asked for.
struct PromptAnswer {
  bool ok = true;
  std::string reason;
  std::optional<QString> value;
};

class Runner final : public QObject {
  Q_OBJECT

 public:
  Runner(emulator::Emulator& emulator, Scenario scenario, Hooks hooks, int id = 0);
  ~Runner() override;

  void Start();
  // Stops at once: nothing more is done but the runner's own putting back; the result says
  // stopped.
  void Stop();
  // Answers a prompt that waits: NotFound when no such prompt is pending, Conflict when it
  // waits for nothing, Invalid when the answer is not of its kind.
  emulator::Outcome Answer(int prompt, const PromptAnswer& answer);
  // Confirms a prompt that waits for a confirmation; false when no such prompt waits.
  bool Confirm(int prompt) { return Answer(prompt, {}).ok(); }
  // The prompt waiting for an answer (0: none), the first when several do.
  int waitingPrompt() const;
  // The prompts pending now, oldest first.
  std::vector<PendingPrompt> pendingPrompts() const;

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
  // The steps, the POS's last frames and the after steps are over and the run is judged,
  // but nothing is put back yet: what the run left (a sale, a lock, the POS's
  // connections, the faults it switched on) is still there to look at. Not raised for a
  // run that was stopped.
  void settled();
  void finished();

 private:
  struct Branch;  // where one line of steps stands (its own journal mark)
  using Done = std::function<void(bool ok)>;
  enum class Phase { Idle, Steps, Settling, After, Over };

  void RunList(const std::vector<Step>* list, std::size_t i, const std::shared_ptr<Branch>& b, const Done& done);
  void RunStep(const Step& s, const std::shared_ptr<Branch>& b, const Done& done);
  void RunRound(const Step& s, int n, const std::shared_ptr<Branch>& b, const Done& done);
  void RunLate(const Step& s, const std::shared_ptr<Branch>& b, const Done& done);
  void RunPrompt(const Step& s, const Done& done);
  void RunGroup(const Step& s, const std::shared_ptr<Branch>& b, const Done& done);
  void Gesture(const Step& s, Branch& b, const std::function<void(emulator::Outcome)>& done);
  void Watch(const Step& s, const std::shared_ptr<Branch>& b, const Done& done);
  void Finish(const Step& s, bool ok, const std::string& reason, const Done& done);
  // The steps have ended: the POS's last frames, the after steps, the putting back.
  void Conclude(bool passed);
  void RunAfter();
  void Judge();
  void PutBack();
  void End(bool passed);
  void Poll();
  void PollWatchers();
  void PollPrompts();
  void PollSettle();
  void ClosePrompt(int id, const char* outcome);
  void CloseAllPrompts(const char* outcome);
  // Stops whatever the steps still wait for (watchers, waits, prompts).
  void CancelSteps();
  void Emit(QJsonObject e);
  bool Alive() const { return running_; }
  // The journal mark an expectation looks from.
  std::uint64_t SinceOf(const Expect& x, const Branch& b, std::string& error) const;

  // An expectation being watched.
  struct Watcher;
  struct Prompt {
    PendingPrompt view;
    const Step* step = nullptr;
    Done done;  // a prompt that waits: its step's end
    std::optional<Truth> truth;
    std::int64_t deadline = 0;  // 0: none
  };
  emulator::Emulator& emulator_;
  Scenario scenario_;
  Hooks hooks_;
  int id_;
  bool running_ = false;
  Phase phase_ = Phase::Idle;
  bool stepsPassed_ = false;
  std::vector<StepStatus> status_;
  std::vector<std::string> reasons_;
  int current_ = -1;
  Result result_;
  std::int64_t startedMs_ = 0;
  std::uint64_t startMark_ = 0;
  int firstFinding_ = 0;  // findings with a higher id came while the scenario ran
  std::map<std::string, int> faultIds_;
  std::vector<int> faultsAdded_;
  double speedAtStart_ = 1;
  checks::Thresholds thresholdsAtStart_;
  bool thresholdsSet_ = false;
  std::map<int, int> saleBaseline_;                 // fp -> its newest trans when the scenario began
  std::map<std::string, std::uint64_t> stepMarks_;  // a step's id -> the journal's next at its start
  std::map<std::string, std::string> captured_;
  std::deque<std::unique_ptr<Step>> rereads_;  // the late steps as they were read again
  std::vector<std::shared_ptr<Watcher>> watchers_;
  QTimer poll_;
  QMetaObject::Connection journalGrew_;
  int nextPrompt_ = 0;
  std::map<int, Prompt> prompts_;  // pending, by number
  std::vector<std::unique_ptr<QTimer>> timers_;
  // Letting the POS's last frames in.
  QElapsedTimer settle_;
  std::int64_t quietSinceMs_ = 0;
  std::uint64_t settleSeen_ = 0;
};

}  // namespace vantor::scenario
