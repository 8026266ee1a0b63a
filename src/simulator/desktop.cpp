#include "simulator/desktop.h"

#include <QApplication>

namespace vantor::simulator {

int RunDesktop(Emulator& emulator) {
  // The window arrives with the desktop front end; until then the desktop mode runs the
  // protocol server and simulator as the headless mode does.
  emulator.Start();
  const int rc = QApplication::exec();
  emulator.Close();
  return rc;
}

}  // namespace vantor::simulator
