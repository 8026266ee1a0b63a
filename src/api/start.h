#pragma once
// Starting the control API from the program's options, for the desktop and the headless
// run alike.
#include <memory>

#include "simulator/options.h"

namespace vantor::simulator {
class Emulator;
}

namespace vantor::api {

class ApiServer;

// Creates and starts the API unless its port is 0. A port that cannot be had is reported
// as a POS channel that cannot listen is (status text and traffic log); the emulator
// runs on without the API, and null is returned.
std::unique_ptr<ApiServer> StartApi(simulator::Emulator& emulator, const simulator::ProgramOptions& options);

}  // namespace vantor::api
