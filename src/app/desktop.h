#pragma once
#include <QString>
#include <functional>

#include "emulator/emulator.h"

namespace vantor::app {

// Shows the main window over the emulator and runs the event loop until the window is
// closed. Needs a QApplication. Returns the exit code. An error that stops the start-up
// (an unreadable "init.dat", a data folder that is a file) is logged and shown with
// showError (by default a message box, since a desktop start has no terminal) and gives 1.
// `started` runs once the window has started the emulator (the window goes on whatever
// it returns: it shows what does not listen in its status bar).
int RunDesktop(emulator::Emulator& emulator, const std::function<void(const QString& text)>& showError,
               const std::function<int()>& started = {});
int RunDesktop(emulator::Emulator& emulator);

}  // namespace vantor::app
