#pragma once
// One site: the emulator (forecourt, simulator, protocol server, journal, checks, faults)
// and the services the fronts share, which live and die with it: the customer generator,
// the recorder, the scenarios and the robustness sweep. The window, the control API, the headless run and the
// scenario run are handed what they use; none of them owns a service of the site.
#include "api/api_server.h"
#include "emulator/emulator.h"
#include "generator/generator.h"
#include "recording/recorder.h"
#include "scenario/scenarios.h"
#include "sweep/sweep.h"

namespace vantor::app {

class Site {
 public:
  explicit Site(const emulator::EmulatorOptions& options);
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  emulator::Emulator& emulator() { return emulator_; }
  // The site's one customer generator: POST /api/v1/generator and a scenario's generate
  // step share it.
  generator::Generator& customers() { return customers_; }
  // Recording by doing, for the control API and the web console.
  recording::Recorder& recorder() { return recorder_; }
  // The scenarios of the command line, of the window's menu and of the control API: one
  // runs at a time.
  scenario::Scenarios& scenarios() { return scenarios_; }
  // The robustness sweep of --sweep and of the control API (its cells are scenarios).
  sweep::Sweep& sweep() { return sweep_; }
  // What the control API speaks for.
  api::ApiServices ForApi() { return {customers_, recorder_, scenarios_, sweep_}; }

 private:
  emulator::Emulator emulator_;
  generator::Generator customers_;
  recording::Recorder recorder_;
  scenario::Scenarios scenarios_;
  sweep::Sweep sweep_;
};

}  // namespace vantor::app
