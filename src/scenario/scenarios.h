#pragma once
// The scenarios of one site: at most one runs at a time (the forecourt is one); the
// latest ones that ended are kept for whoever asks how they went. The control API, the
// window and the web console start, watch, confirm and stop them here.
#include <QJsonObject>
#include <QObject>
#include <algorithm>
#include <deque>
#include <memory>
#include <string>

#include "scenario/runner.h"

namespace vantor::scenario {

inline constexpr std::size_t kKeptRuns = 16;

class Scenarios final : public QObject {
  Q_OBJECT

 public:
  Scenarios(emulator::Emulator& emulator, Hooks hooks, Checkers checkers = {});
  ~Scenarios() override;

  const Checkers& checkers() const { return checkers_; }
  // Starts a scenario; its id, or 0 when one is running already.
  int Start(Scenario scenario);
  // The run with that id (running or among the latest ended); null when none.
  const Runner* Find(int id) const;
  // The one running now; null when none.
  Runner* running() const;
  // Stops a run; false when there is no such run running.
  bool Stop(int id);
  // Confirms the prompt run `id` waits on (prompt 0: whichever it waits on); false when
  // it waits on none.
  bool Confirm(int id, int prompt = 0);
  // Answers a prompt of run `id` (prompt 0: the one it waits on): NotFound when the run
  // is not running or has no such prompt pending.
  emulator::Outcome Answer(int id, int prompt, const PromptAnswer& answer);
  // The prompt events of the run going on that are still pending, for a listener that
  // joins late.
  std::vector<QJsonObject> PendingPromptEvents() const;
  // Fronts of this program that show the prompts to a person (the window's dialog) count
  // as listeners of them while they are open.
  void AddPromptListener() { ++localListeners_; }
  // Where the listeners elsewhere (the control API's event stream) are counted.
  void SetRemoteListeners(std::function<int()> count) { remoteListeners_ = std::move(count); }
  void RemovePromptListener() { localListeners_ = std::max(0, localListeners_ - 1); }
  int PromptListeners() const;

  // A run as JSON: id, name, file, state (running, passed, failed, stopped), current
  // step, each step's line, text, status and reason, the pending prompt (its event: the
  // text, action, ask, confirm) and all that are pending, the result.
  static QJsonObject RunJson(const Runner& run);

 Q_SIGNALS:
  // Every event of every run (type "scenario").
  void event(const QJsonObject& event);
  // A run started or ended, or one of its steps changed.
  void changed(int id);
  // Run `id` has been judged and is about to be put back (Runner::settled).
  void settled(int id);

 private:
  emulator::Emulator& emulator_;
  Hooks hooks_;
  Checkers checkers_;
  int nextId_ = 0;
  int localListeners_ = 0;
  std::function<int()> remoteListeners_;
  std::deque<std::unique_ptr<Runner>> runs_;  // newest last
};

}  // namespace vantor::scenario
