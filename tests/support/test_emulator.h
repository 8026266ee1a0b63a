#pragma once
// The emulator options tests start from: data and log folders of the test's own, channel
// ports chosen by the system, no heartbeat during a test, and nothing registered for the
// executable.
#include <string>

#include "emulator/emulator.h"

namespace vantor::test {

inline emulator::EmulatorOptions TestEmulatorOptions(const std::string& dataDir, const std::string& logDir) {
  emulator::EmulatorOptions o;
  o.dataDir = dataDir;
  o.logDir = logDir;
  o.basePort = 0;
  o.heartbeatIntervalMs = 600000;
  o.registerExePath = false;
  return o;
}

}  // namespace vantor::test
