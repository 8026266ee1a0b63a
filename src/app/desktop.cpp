#include "app/desktop.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "gui/main_window.h"

namespace vantor::app {

namespace {

void ShowStartError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QStringLiteral("The emulator cannot start:\n\n") + text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

int RunDesktop(emulator::Emulator& emulator, const std::function<void(const QString& text)>& showError,
               const std::function<int()>& started) {
  int rc = 0;
  try {
    // Creating the window starts the emulator; closing it stops the flow timer and
    // closes the server.
    gui::TfrmSimulator window(emulator);
    window.show();
    if (started) started();
    rc = QApplication::exec();
  } catch (const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
    try {
      emulator.WriteLog("start-up error", e.what());
    } catch (const std::exception&) {
      // The log may be what failed; the message box still tells the user.
    }
    (showError ? showError : ShowStartError)(text);
    rc = 1;
  }
  emulator.Close();
  return rc;
}

int RunDesktop(emulator::Emulator& emulator) { return RunDesktop(emulator, {}); }

}  // namespace vantor::app
