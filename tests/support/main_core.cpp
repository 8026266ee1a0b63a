#include <QCoreApplication>
#include <gtest/gtest.h>

#include "common/guarded_application.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The program's own error boundary, so that the tests meet what the program does.
  vantor::GuardedApplication<QCoreApplication> app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return rc;
}
