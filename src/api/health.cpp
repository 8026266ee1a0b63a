// GET /api/v1/health: the inputs gathered from the emulator, the answer from them.
#include "api/health.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringList>
#include <chrono>

#include "api/api_server.h"
#include "net/socket_errors.h"
#include "protocol/protocol_server.h"

namespace vantor::api {
namespace {

// Taken when the program is loaded, which is when it starts.
const auto kStarted = std::chrono::steady_clock::now();

}  // namespace

// A steady clock keeps the uptime from jumping when the system time is set; the cast drops the
// fraction, so 59.9 s reads 59.
long long UptimeSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted).count();
}

DataDirState ProbeDataDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return DataDirState::Missing;
  // stat follows symbolic links, so a link to a folder passes here.
  if (!S_ISDIR(st.st_mode)) return DataDirState::NotAFolder;
  // The effective ids decide, as they do when the files are written; a read-only mount
  // answers EROFS even to root.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return DataDirState::NotWritable;
  return DataDirState::Writable;
}

const char* DataDirStateName(DataDirState state) {
  switch (state) {
    case DataDirState::Writable: return "writable";
    case DataDirState::Missing: return "missing";
    case DataDirState::NotAFolder: return "not a folder";
    case DataDirState::NotWritable: return "not writable";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler that checks enum switches point out a state added without a name.
  return "not writable";
}

HealthReport Health(const HealthInputs& in) {
  QJsonObject channels;
  bool ok = in.dataDir == DataDirState::Writable;
  for (const ChannelHealth& c : in.channels) {
    channels.insert(QString::number(c.channel), c.state);
    ok = ok && c.listening();
  }
  const char* status = in.recreating ? "recreating" : ok ? "ok" : "failing";
  return HealthReport{in.recreating || !ok ? 503 : 200, QJsonObject{{"status", status},
                                                                    {"channels", channels},
                                                                    {"api", "listening"},
                                                                    {"dataDir", DataDirStateName(in.dataDir)},
                                                                    {"uptimeS", in.uptimeS},
                                                                    {"version", in.version}}};
}

ApiResponse ApiServer::GetHealth(const ApiRequest&) {
  HealthInputs in;
  in.recreating = emulator_.recreating();
  const protocol::TProtocolServer* srv = emulator_.server();
  for (int n : protocol::kChannels) {
    QString state = "listening";
    if (!srv)
      state = "closed";
    else if (const int err = srv->ListenError(n); err != 0 || srv->ChannelPort(n) == 0)
      state = "not listening: " + QString::fromStdString(err != 0 ? net::SocketErrorText(err) : "closed");
    in.channels.push_back({n, state});
  }
  in.dataDir = ProbeDataDir(emulator_.options().dataDir);
  in.uptimeS = UptimeSeconds();
  in.version = QStringLiteral(VANTOR_VERSION);
  HealthReport report = Health(in);
  QStringList reasons;
  // A data folder that takes no more state files (a full disk): the sales go on in
  // memory, but the site is not healthy until they are written.
  const emulator::Emulator::StorageReport storage = emulator_.Storage();
  if (!storage.problem.empty() && in.dataDir == DataDirState::Writable) {
    report.status = 503;
    if (!in.recreating) report.body.insert("status", "failing");
    report.body.insert("dataDir", storage.full ? "full" : "not writable");
    reasons << "the data folder: " + QString::fromStdString(storage.problem);
  }
  // What is wrong, as the status bar and the last failed operation said it.
  if (report.status != 200 && !emulator_.serverStatus().isEmpty()) reasons.prepend(emulator_.serverStatus());
  if (!reasons.isEmpty()) report.body.insert("reason", reasons.join("; "));
  return {report.status, report.body};
}

}  // namespace vantor::api
