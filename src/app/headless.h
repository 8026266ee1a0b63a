#pragma once
#include "emulator/emulator.h"

namespace vantor::app {

// Runs the emulator without a window until SIGINT or SIGTERM, which close it as closing
// the window does. Returns the exit code.
int RunHeadless(emulator::Emulator& emulator);

}  // namespace vantor::app
