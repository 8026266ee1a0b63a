#pragma once
#include <functional>

#include "emulator/emulator.h"

namespace vantor::app {

// Runs the emulator without a window until SIGINT or SIGTERM, which close it as closing
// the window does. Returns the exit code. `started` runs once the emulator has started:
// it returns 0 to run on, or the exit code with which the program stops at once.
int RunHeadless(emulator::Emulator& emulator, const std::function<int()>& started);

}  // namespace vantor::app
