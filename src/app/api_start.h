#pragma once
// Starting the control API from the program's options, for the desktop and the headless
// run alike.
#include <memory>

#include "app/options.h"

namespace vantor::emulator {
class Emulator;
}
namespace vantor::api {
class ApiServer;
}

namespace vantor::app {

// Creates and starts the API unless its port is 0. A port that cannot be had is reported
// as a POS channel that cannot listen is (status text and traffic log); the emulator
// runs on without the API, and null is returned.
std::unique_ptr<api::ApiServer> StartApi(emulator::Emulator& emulator, const ProgramOptions& options);

}  // namespace vantor::app
