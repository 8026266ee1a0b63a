#pragma once
// The scenarios of the command line (--scenario, --report): read and checked whole before
// the emulator starts (a bad file stops the program with exit code 2), then run one after
// the other once it is ready, one line each on standard output, the JUnit XML report
// written at the end, and the program closed with 0 when all passed, 1 otherwise.
#include <QObject>
#include <set>
#include <string>
#include <vector>

#include "app/options.h"
#include "report/run_recorder.h"
#include "scenario/report.h"
#include "scenario/scenarios.h"

namespace vantor::emulator {
class Emulator;
}
namespace vantor::generator {
class Generator;
}

namespace vantor::app {

// What the program checks and does for the scenario steps whose readers live above the
// scenarios: a config body (read as the control API reads it) and a generate step (run
// by the site's customer generator; null: the step fails, saying it is not available).
scenario::Checkers ProgramCheckers();
scenario::Hooks ProgramHooks(emulator::Emulator& emulator, generator::Generator* customers);

struct ScenarioFiles {
  std::vector<scenario::Scenario> scenarios;
  std::string error;  // "FILE:LINE:COLUMN: what is wrong"
};
// Every scenario of the paths given (files, or folders of them), in order.
ScenarioFiles LoadScenarioFiles(const std::vector<std::string>& paths, const scenario::Checkers& checkers);

class ScenarioSession final : public QObject {
  Q_OBJECT

 public:
  // `options` say where the JUnit report, the result and the HTML report go; `customers`
  // is the site's generator, whose runs the HTML report charts (null: none).
  ScenarioSession(emulator::Emulator& emulator, scenario::Scenarios& scenarios, std::vector<scenario::Scenario> list,
                  const ProgramOptions& options, generator::Generator* customers);
  // Starts the first; at the end the application exits with the code.
  void Start();

 private:
  void Next();
  // Run `id` changed: when it is this session's and has ended, its line and the next one.
  void Ended(int id);

  emulator::Emulator& emulator_;
  scenario::Scenarios& scenarios_;
  std::vector<scenario::Scenario> list_;
  std::string reportFile_;
  ProgramOptions options_;
  report::RunRecorder recorder_;
  std::size_t next_ = 0;
  int running_ = 0;
  std::vector<scenario::CaseReport> cases_;
  std::set<int> runs_;  // the runs this session started (the API may start others)
};

}  // namespace vantor::app
