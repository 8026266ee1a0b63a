#include <QApplication>
#include <gtest/gtest.h>

#include "common/guarded_application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // The program's own error boundary, so that the tests meet what the program does.
  vantor::GuardedApplication<QApplication> app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return rc;
}
