#pragma once
// What a run of scenarios leaves for its report: it listens to the scenarios' events and,
// as each scenario ends, keeps its result with the times of its steps, the journal's
// frames and the findings raised while it ran, the POS's reply latencies and, when a
// generate step ran, the customers waiting per point over time and the times of the
// sales. At the end it gives the run's result, with the coverage of the whole run.
// It reads the runner through its public interface only: the events and the run's steps,
// statuses, reasons and result.
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "report/result.h"

namespace vantor::emulator {
class Emulator;
}
namespace vantor::generator {
class Generator;
}
namespace vantor::scenario {
class Scenarios;
}

namespace vantor::report {

// How often the customers waiting are looked at while a generate step runs.
inline constexpr int kWaitingSampleMs = 100;

class RunRecorder final : public QObject {
  Q_OBJECT

 public:
  // `customers`: the site's generator (null: none).
  RunRecorder(emulator::Emulator& emulator, scenario::Scenarios& scenarios, generator::Generator* customers);
  ~RunRecorder() override;

  // The run so far: the scenarios of the runs given that have ended (in the order they
  // ended), the coverage of the whole journal, the time of the first start and now.
  RunResult Result(const std::vector<std::pair<std::string, std::string>>& options, const std::set<int>& runs) const;
  std::size_t ended() const { return done_.size(); }

 private:
  struct Open {
    int run = 0;
    std::int64_t startMs = 0;
    std::uint64_t startSeq = 0;
    int firstFinding = 0;  // findings with a higher id came while it ran
    std::map<int, Step> steps;
    std::optional<GeneratorRun> generator;
    double lastSampleS = -1;
  };

  void OnEvent(const QJsonObject& e);
  void Started(int run);
  void StepEvent(const QJsonObject& e);
  void Finished(int run);
  void SampleWaiting();

  emulator::Emulator& emulator_;
  scenario::Scenarios& scenarios_;
  generator::Generator* customers_;
  std::optional<Open> open_;
  std::vector<std::pair<int, ScenarioResult>> done_;  // by the run's id
  std::int64_t firstStartMs_ = 0;
  bool started_ = false;
  QTimer sampler_;
};

}  // namespace vantor::report
