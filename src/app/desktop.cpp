#include "app/desktop.h"

#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/close_on_signal.h"
#include "gui/main_window.h"

namespace vantor::app {

namespace {

void ShowStartError(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  QStringLiteral("The emulator cannot start:\n\n") + text, QMessageBox::Ok);
  box.exec();
}

}  // namespace

int RunDesktop(emulator::Emulator& emulator, const DesktopStart& start) {
  int rc = 0;
  try {
    // SIGINT and SIGTERM close the window as the user closes it (the flow timer stops,
    // the channels close, the states are saved) and end the program with 0; a dialog
    // open at that moment ends with it. Watched from before the window exists, so that a
    // signal during the start-up closes the window as soon as the event loop runs.
    gui::TfrmSimulator* shown = nullptr;
    CloseOnSignal signals([&shown] {
      if (shown) shown->close();
      QCoreApplication::exit(0);  // every event loop, a modal dialog's too
    });
    // Creating the window starts the emulator; closing it stops the flow timer and
    // closes the server.
    gui::TfrmSimulator window(emulator);
    window.SetApiUrl(start.apiUrl);
    window.SetScenarios(start.scenarios);
    shown = &window;
    window.show();
    if (start.started) start.started();
    rc = QApplication::exec();
  } catch (const std::exception& e) {
    const QString text = QString::fromLocal8Bit(e.what());
    try {
      emulator.WriteLog("start-up error", e.what());
    } catch (const std::exception&) {
      // The log may be what failed; the message box still tells the user.
    }
    (start.showError ? start.showError : ShowStartError)(text);
    rc = 1;
  }
  emulator.Close();
  return rc;
}

}  // namespace vantor::app
