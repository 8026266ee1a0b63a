#include "app/headless.h"

#include <QCoreApplication>
#include <cstdio>

#include "app/close_on_signal.h"
#include "common/uncaught.h"

namespace vantor::app {

int RunHeadless(emulator::Emulator& emulator, const std::function<int()>& started) {
  // SIGINT and SIGTERM close the emulator as closing the window does.
  CloseOnSignal signals([&emulator] {
    GuardEvent([&] { emulator.Close(); });
    QCoreApplication::quit();
  });

  QObject::connect(&emulator, &emulator::Emulator::statusChanged, [](const QString& text) {
    if (!text.isEmpty()) std::fprintf(stderr, "vantor: %s\n", text.toLocal8Bit().constData());
  });
  // A configuration the program could not read (set aside as "init.dat.bad", the default
  // forecourt in its place) is said on stderr, where a headless user looks.
  QObject::connect(&emulator, &emulator::Emulator::configError, [](const QString& text) {
    for (const QString& line : text.split('\n')) std::fprintf(stderr, "vantor: %s\n", line.toLocal8Bit().constData());
  });
  emulator.Start();
  int rc = started ? started() : 0;
  if (rc != 0)
    GuardEvent([&] { emulator.Close(); });
  else
    rc = QCoreApplication::exec();
  return rc;
}

}  // namespace vantor::app
