#include "gui/desktop.h"

#include <QApplication>

#include "gui/main_window.h"

namespace vantor::simulator {

int RunDesktop(Emulator& emulator) {
  int rc = 0;
  {
    // Creating the window starts the emulator; closing it stops the flow timer and
    // closes the server.
    TfrmSimulator window(emulator);
    window.show();
    rc = QApplication::exec();
  }
  emulator.Close();
  return rc;
}

}  // namespace vantor::simulator
