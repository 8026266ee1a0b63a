#pragma once
#include <QString>
#include <functional>

#include "emulator/emulator.h"

namespace vantor::scenario {
class Scenarios;
}

namespace vantor::app {

struct DesktopStart {
  // The control API's address ("http://127.0.0.1:5080/"), which the window's About box
  // shows; empty while no API runs.
  QString apiUrl;
  // Shows an error that stops the start-up; by default a message box, since a desktop
  // start has no terminal.
  std::function<void(const QString& text)> showError;
  // Runs once the window has started the emulator (the window goes on whatever it
  // returns: it shows what does not listen in its status bar).
  std::function<int()> started;
  // The site's scenarios, run from the window's menu; null: none.
  scenario::Scenarios* scenarios = nullptr;
};

// Shows the main window over the emulator and runs the event loop until the window is
// closed (or SIGINT or SIGTERM closes it). Needs a QApplication. Returns the exit code.
// An error that stops the start-up (an unreadable "init.dat", a data folder that is a
// file) is logged and shown with start.showError and gives 1.
int RunDesktop(emulator::Emulator& emulator, const DesktopStart& start = {});

}  // namespace vantor::app
