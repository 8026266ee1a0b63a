#pragma once
// The robustness sweep of the command line (--sweep): started once the program is ready,
// with the POS's patience of the options; one line per cell on standard output as it is
// graded; at the end the JUnit report (a testcase for the baseline sale and one a cell, a
// cell that does not apply skipped), the result and the HTML report with the matrix, and
// the program closed with 0 when the POS recovered from every fault, 1 otherwise.
#include <QObject>
#include <set>

#include "app/options.h"
#include "report/run_recorder.h"

namespace vantor::emulator {
class Emulator;
}
namespace vantor::generator {
class Generator;
}
namespace vantor::scenario {
class Scenarios;
}
namespace vantor::sweep {
class Sweep;
}

namespace vantor::app {

class SweepSession final : public QObject {
  Q_OBJECT

 public:
  SweepSession(emulator::Emulator& emulator, scenario::Scenarios& scenarios, sweep::Sweep& sweep,
               const ProgramOptions& options, generator::Generator* customers);
  void Start();

 private:
  // Prints the cells graded since the last look.
  void Print();
  void Finished();

  emulator::Emulator& emulator_;
  sweep::Sweep& sweep_;
  ProgramOptions options_;
  report::RunRecorder recorder_;
  std::set<std::size_t> printed_;  // cells of the matrix said already
  bool planSaid_ = false;
};

}  // namespace vantor::app
