#pragma once
#include "simulator/emulator.h"

namespace vantor::simulator {

// Runs the emulator without a window until SIGINT or SIGTERM, which close it as closing
// the window does. Returns the exit code.
int RunHeadless(Emulator& emulator);

}  // namespace vantor::simulator
