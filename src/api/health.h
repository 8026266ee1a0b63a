#pragma once
// The health of a running emulator, for load balancers, container health checks and
// readiness probes: whether every POS channel listens and the data folder can be written.
// GET /api/v1/health answers 200 when all is well and 503 otherwise, with a body that
// names each part; it asks for no token, so it says nothing more than that.
#include <QJsonObject>
#include <QString>
#include <string>
#include <vector>

namespace vantor::api {

// What a data folder is to the program.
enum class DataDirState { Writable, Missing, NotAFolder, NotWritable };

// Looks at the folder (no file is written): missing, not a folder, not writable by this
// process (permissions, a file system mounted read-only) or writable.
DataDirState ProbeDataDir(const std::string& dir);
// "writable", "missing", "not a folder", "not writable".
const char* DataDirStateName(DataDirState state);

struct ChannelHealth {
  int channel = 0;
  QString state;  // "listening", or what is wrong ("not listening: Address already in use")
  bool listening() const { return state == QLatin1String("listening"); }
};

struct HealthInputs {
  bool recreating = false;              // the protocol server is being replaced
  std::vector<ChannelHealth> channels;  // APC1, APC2, APC5
  DataDirState dataDir = DataDirState::Writable;
  long long uptimeS = 0;
  QString version;
};

struct HealthReport {
  int status = 200;  // 200 or 503
  QJsonObject body;  // {"status": "ok" | "failing" | "recreating", "channels": {...}, ...}
};

// The answer of the health route. Pure.
HealthReport Health(const HealthInputs& in);

// Whole seconds since the program started.
long long UptimeSeconds();

}  // namespace vantor::api
