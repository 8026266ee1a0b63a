#pragma once
#include "simulator/emulator.h"

namespace vantor::simulator {

// Shows the main window over the emulator and runs the event loop until the window is
// closed. Needs a QApplication. Returns the exit code.
int RunDesktop(Emulator& emulator);

}  // namespace vantor::simulator
