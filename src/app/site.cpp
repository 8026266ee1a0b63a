/*
 * Builds the site's services around one emulator in member order, since scenarios and sweep are
 * handed earlier members.
 */
#include "app/site.h"

#include "app/scenario_run.h"

namespace vantor::app {

Site::Site(const emulator::EmulatorOptions& options)
    : emulator_(options),
      customers_(emulator_),
      recorder_(emulator_),
      scenarios_(emulator_, ProgramHooks(emulator_, &customers_), ProgramCheckers()),
      sweep_(emulator_, scenarios_) {}

}  // namespace vantor::app
