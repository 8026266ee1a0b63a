#pragma once
// The robustness sweep: does the connected POS survive every kind of fault on every
// request it makes? First a baseline sale, from whose frames the sweep learns the
// requests the POS uses in a sale; then, for each of those requests and each fault kind
// that applies to it (fault_kinds.h), one sale with that fault aimed at that request once.
// Each sale is a scenario (cell_scenario.h) run by the site's scenarios, one at a time,
// with their prompts and their putting back between cells; once a cell's steps are over,
// and before the forecourt is put back, the sweep looks at what it left and grades the POS
// (grade.h). The matrix request x fault holds the grades, in the form of the run's result.
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/outcome.h"
#include "report/result.h"
#include "scenario/runner.h"
#include "sweep/fault_kinds.h"
#include "sweep/settings.h"

namespace vantor::emulator {
class Emulator;
}
namespace vantor::scenario {
class Scenarios;
}

namespace vantor::sweep {

enum class State { Idle, Baseline, Cells, Done, Stopped, Failed };
const char* StateName(State s);

class Sweep final : public QObject {
  Q_OBJECT

 public:
  Sweep(emulator::Emulator& emulator, scenario::Scenarios& scenarios);
  ~Sweep() override;

  // Starts a sweep: Conflict while one runs or a scenario holds the forecourt, Invalid
  // for settings whose sale the scenario reader refuses (a point that is not configured).
  emulator::Outcome Start(const Settings& settings);
  // Stops the sweep going on: its cell's scenario is stopped (and put back), the cells
  // graded so far stay. False when none runs.
  bool Stop();

  State state() const { return state_; }
  bool running() const { return state_ == State::Baseline || state_ == State::Cells; }
  // Why it failed or was stopped; empty otherwise.
  const std::string& reason() const { return reason_; }
  const Settings& settings() const { return settings_; }
  // The matrix so far (every cell that does not apply is in it from the start of the
  // cells on).
  const report::Sweep& matrix() const { return matrix_; }
  // The baseline's scenario run (0 before it started), and every run of the sweep.
  int baselineRun() const { return baselineRun_; }
  // The baseline's scenario and its result, once it has ended (the scenarios keep only
  // their latest runs).
  const std::string& baselineName() const { return baselineName_; }
  const std::optional<scenario::Result>& baselineResult() const { return baselineResult_; }
  const std::vector<int>& runs() const { return runs_; }
  // How long the sweep took (so far).
  std::int64_t elapsedMs() const;

  // The state as GET /api/v1/sweep gives it: state, reason, settings, startedAt,
  // endedAt, elapsedMs, baseline {run, passed, failure}, current {request, fault, run},
  // cells {done, total}, sweep (the matrix, as the run's result holds it).
  QJsonObject ToJson() const;

 Q_SIGNALS:
  // A cell was graded, or the state changed.
  void changed();
  // It is over: done, stopped or failed.
  void finished();

 private:
  struct Planned {
    Aim aim;
    const FaultKind* kind = nullptr;
    std::size_t cell = 0;  // its place in the matrix's cells
  };
  struct Current {
    int run = 0;
    std::optional<Planned> planned;  // none: the baseline
    std::uint64_t mark = 0;          // the journal's next at its start
    int firstFinding = 0;            // findings with a higher id came while it ran
    int saleBefore = -1;             // the point's newest sale at its start (-1: none)
    std::int64_t startMs = 0;
    std::uint64_t saleMark = 0;  // the baseline: the journal's next as its customer lifted
    std::optional<report::SweepCell> graded;
  };

  void OnEvent(const QJsonObject& e);
  void OnSettled(int id);
  void OnChanged(int id);
  // Starts the scenario of the baseline or the next cell, again shortly while another
  // run holds the forecourt.
  void Launch(const std::string& text, std::optional<Planned> planned);
  void BaselineEnded(bool passed, const std::string& failure);
  void Plan(const std::vector<std::pair<std::string, int>>& learned);
  void Next();
  void End(State state, std::string reason);
  report::SweepCell Observe(int id) const;

  emulator::Emulator& emulator_;
  scenario::Scenarios& scenarios_;
  Settings settings_;
  State state_ = State::Idle;
  std::string reason_;
  report::Sweep matrix_;
  std::vector<Planned> plan_;
  std::size_t next_ = 0;
  std::optional<Current> current_;
  int baselineRun_ = 0;
  std::string baselineName_;
  std::optional<scenario::Result> baselineResult_;
  std::vector<int> runs_;
  std::size_t graded_ = 0;
  std::int64_t startedMs_ = 0;
  std::int64_t endedMs_ = 0;
  QTimer retry_;
};

}  // namespace vantor::sweep
