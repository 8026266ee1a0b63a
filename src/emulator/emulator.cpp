#include "emulator/emulator.h"

#include <QSettings>
#include <string_view>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/uncaught.h"
#include "common/datetime.h"
#include "protocol/protocol_server.h"
#include "proxy/upstream_relay.h"
#include "config/grade_slots.h"
#include "inspector/decode_command.h"

namespace vantor::emulator {
namespace {

namespace fs = std::filesystem;

// Below this much free room a file system is as good as full: a sale writes a few
// blocks (the points' states, the running fuellings), and the traffic log more.
constexpr std::uint64_t kMinFreeBytes = 256u << 10;

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

EmulatorOptions WithSlashes(EmulatorOptions options) {
  options.dataDir = WithSlash(options.dataDir);
  options.logDir = WithSlash(options.logDir);
  return options;
}

}  // namespace

std::vector<forecourt::TGradeDef> ServerGrades(const config::ConfigModel& config) {
  std::vector<forecourt::TGradeDef> grades;
  for (int k : ProtocolGradeSlots(config)) {
    const config::TGrade& g = config.Grades[static_cast<std::size_t>(k)];
    grades.push_back(forecourt::MakeGradeDef(g.name.Str(), g.price));
  }
  return grades;
}

std::array<std::array<std::uint8_t, 5>, 20> LineNozzles(const config::ConfigModel& config) {
  std::array<std::array<std::uint8_t, 5>, 20> out{};
  for (int line = 1; line <= config::kLineCount; ++line)
    for (int n = 1; n <= config::kNozzleCount; ++n)
      out[static_cast<std::size_t>(line - 1)][static_cast<std::size_t>(n - 1)] =
          config.MuxLines[static_cast<std::size_t>(line)].nozzle[static_cast<std::size_t>(n)];
  return out;
}

Emulator::Emulator(EmulatorOptions options)
    : options_(WithSlashes(std::move(options))),
      stdout_(options_.stdoutLog, options_.clock ? options_.clock : Clock(SystemClockMs)),
      log_(options_.logDir),
      sim_(config_),
      bench_(events_, options_.journalSize, options_.clock, [this](int fp) { return PointFactsOf(fp); }) {
  events_.SetDecimals([this] { return inspector::DecimalPlacesOf(config_); });
  channelFaults_.SetDecimals([this] { return inspector::DecimalPlacesOf(config_); });
  config_.DataDir = options_.dataDir;
  config_.OnError = [this](const std::string& text) { Q_EMIT configError(QString::fromStdString(text)); };
  sim_.SetSpeed(options_.speed);
  sim_.SetAsController(options_.asController);
  // An injected fault is never taken for a real one: each is logged as it comes, acts
  // and goes.
  auto text = [](const faults::Fault& f) { return "fault " + std::to_string(f.id) + " "; };
  connect(&faults_, &faults::FaultRegistry::added, this,
          [this, text](const faults::Fault& f) { Log("FAULT", text(f) + "added: " + faults::Describe(f)); });
  connect(&faults_, &faults::FaultRegistry::started, this,
          [this, text](const faults::Fault& f) { Log("FAULT", text(f) + "switched on: " + faults::Describe(f)); });
  connect(&faults_, &faults::FaultRegistry::removed, this, [this, text](const faults::Fault& f, const QString& reason) {
    Log("FAULT", text(f) + reason.toStdString() + ": " + faults::Describe(f));
  });
  // A fault's action and a finding are journal entries too (which a JSON copy of the log
  // takes instead of the note).
  connect(&faults_, &faults::FaultRegistry::acted, this,
          [this, text](const faults::Fault& f, const QString& what, const faults::ActedOn& on) {
            log_.Note("FAULT",
                      text(f) + std::string(faults::KindName(f.kind)) + ": " + what.toStdString() +
                          (on.frame.empty() ? std::string() : " (" + on.frame + ")"),
                      true);
            bench_.OnFaultActed(f, what, on);
          });
  // What the POS did wrong goes into the traffic log beside the frames, as faults do.
  connect(&bench_, &TestBench::found, this, [this](const checks::Finding& f) {
    log_.Note(
        "CHECK",
        "finding " + std::to_string(f.id) + " " + f.code + (f.client.empty() ? "" : " " + f.client) + ": " + f.detail,
        true);
  });
  if (stdout_.on()) {
    log_.SetCopy(&stdout_);
    stdout_.SetJournalOn(bench_.on());
    stdout_.SetOnLoss([this](const std::string& line) { Log("STDOUT", line); });
    if (stdout_.json())
      // Every entry since the last look, once: several come in one handling.
      connect(&bench_, &TestBench::appended, this, [this] {
        const journal::Journal& j = bench_.journal();
        for (std::size_t i = j.IndexOf(std::max(stdoutNext_, j.oldest())); i < j.size(); ++i)
          stdout_.JournalEntry(j.at(i));
        stdoutNext_ = j.next();
      });
  }
  connect(&faults_, &faults::FaultRegistry::changed, this, [this] { ApplyPointFaults(); });
  log_.SetOnWritten([this] { gate_.LogWritten(); });
}

Emulator::~Emulator() {
  if (registering_.joinable()) registering_.join();
  channelFaults_.SetServer(nullptr);
  sim_.StopTimer();
  sim_.SetForecourt(nullptr);
  events_.Attach(nullptr);
  FreeServer();
  log_.SetOnWritten({});
}

void Emulator::Start() {
  log_.Open();

  config_.LoadConfig();
  if (options_.registerExePath && !options_.programFile.empty()) RegisterExePath();
  std::error_code ec;
  fs::create_directories(options_.dataDir, ec);
  const bool fresh = !fs::exists(fs::path(options_.dataDir) / config::kInitFileName);
  // A proxy writes no files of the forecourt: a fresh one takes the default layout in
  // memory (the points it shows, the decimal places it decodes with).
  if (proxying() && fresh) config_.SetDefaults();
  CreateServer();
  if (!proxying() && fresh) ResetDefaults();
  for (int fp = 1; fp <= simulator::kPoints; ++fp) sim_.ShowFpState(fp);
  sim_.ApplyLayout();
  if (proxying()) {
    // The pumps are the controller's upstream: nothing moves here.
    for (const faults::Fault& f : options_.faults)
      if (!faults::IsPointFault(f.kind)) faults_.Add(f);
    return;
  }
  BookInterruptedFuellings();
  for (const faults::Fault& f : options_.faults) faults_.Add(f);
  sim_.StartTimer();
}

void Emulator::BookInterruptedFuellings() {
  if (!server_) return;
  try {
    for (const simulator::BookedSale& sale : sim_.BookInterruptedFuellings()) {
      const int dl = std::min<int>(config_.dpLittres, config::kMaxDecimals);
      std::int64_t scale = 1;
      for (int k = 0; k < dl; ++k) scale *= 10;
      char volume[32];
      std::snprintf(volume, sizeof volume, "%lld.%0*lld", static_cast<long long>(sale.volume / scale), dl,
                    static_cast<long long>(sale.volume % scale));
      Log("FUELLING", "FP " + std::to_string(sale.fp) +
                          " was fuelling when the program stopped: a sale of the volume last saved, " +
                          (dl == 0 ? std::to_string(sale.volume) : std::string(volume)) +
                          ", is booked as transaction " + std::to_string(sale.trans));
    }
  } catch (...) {
    HandleUncaughtException(std::current_exception());
  }
}

void Emulator::Close() {
  sim_.StopTimer();
  if (server_) {
    // A fuelling in progress ends as the stop control ends it: the sale is booked and no
    // point is saved in a state that needs a lifted nozzle.
    try {
      sim_.HangUpAll(true);
    } catch (...) {
      HandleUncaughtException(std::current_exception());
    }
    channelFaults_.SetServer(nullptr);
    sim_.SaveFuellingsNow();
    sim_.SetForecourt(nullptr);
    events_.Attach(nullptr);
    // What waited for the writes and the log goes out before the channels close. What
    // waits for the data folder gets a last chance; what still cannot be written is said,
    // since it ends with the program (its frames are in the traffic log).
    SendWhatWaits();
    forecourt::Forecourt& fc = server_->forecourt();
    try {
      server_->CloseAll();
    } catch (...) {
      HandleUncaughtException(std::current_exception());
    }
    if (!fc.StorageOk() && !fc.RetryStorage(true))
      Log("ERROR", "closing while the data folder cannot take the state files: " + fc.StorageProblem());
    FreeServer();
  }
}

Outcome Emulator::ResetDefaults(Numbering numbering) {
  if (proxying()) return ProxyRefusal("a reset to the defaults");
  // The default configuration is written first (to a copy): when it cannot be, nothing
  // has changed yet.
  config::ConfigModel defaults = config_;
  defaults.SetDefaults();
  try {
    defaults.SaveConfig();
  } catch (const std::exception& e) {
    return Failed(std::string("the default configuration cannot be saved: ") + e.what());
  }
  try {
    sim_.HangUpAll(false);
  } catch (const std::exception& e) {
    HandleUncaughtException(std::current_exception());
  }
  // "init.dat" now holds the defaults; the other files go (the counter stays when the
  // numbering goes on).
  for (const char* name :
       {"9999.trans", "9999.trans.fp", "grades", "trans", "prices.tmp", "fp.states", simulator::kFuellingsFileName}) {
    if (numbering == Numbering::GoesOn && std::string_view(name) == "trans") continue;
    std::error_code ec;
    fs::remove(fs::path(options_.dataDir) / name, ec);  // a file that cannot go stays, silently
  }
  bench_.ForecourtCleared();
  config_.SetDefaults();
  if (server_) {
    auto& fc = server_->forecourt();
    for (int fp = 1; fp <= 25; ++fp)
      fc.Act(fp, fp <= 5 ? forecourt::PointEvent::Reset : forecourt::PointEvent::ResetUnconfigured);
  }
  return RecreateServer();
}

Outcome Emulator::RecreateServer() {
  if (proxying() && server_) return ProxyRefusal("a new configuration");
  recreating_ = true;
  const struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{recreating_};
  try {
    sim_.HangUpAll(true);
    // The old channels close here and the new ones open at once: the listening sockets
    // take their addresses again (SO_REUSEADDR) without waiting.
    DestroyServer();
    config_.LoadConfig();
  } catch (const std::exception& e) {
    // No new server can be built from this configuration: say so in the status, rather
    // than leave the old panels standing as if the change had been applied.
    HandleUncaughtException(std::current_exception());
    status_ = QString(server_ ? "Configuration not applied: " : "Protocol server not running: ") +
              QString::fromLocal8Bit(e.what());
    Q_EMIT statusChanged(status_);
    Q_EMIT serverChanged();
    return Failed(status_.toStdString());
  }
  Q_EMIT beep(1000, 100);
  CreateServer();
  sim_.ApplyLayout();
  Q_EMIT serverChanged();
  // Done only when the POS can connect again.
  if (!server_ || !status_.isEmpty()) return Failed(status_.toStdString());
  return Outcome::Done();
}

Outcome Emulator::ApplyConfig(const config::ConfigModel& layout) {
  if (proxying()) return ProxyRefusal("a new configuration");
  // Saved from a copy first, so that a file that cannot be written changes nothing.
  config::ConfigModel next = config_;
  next.MuxLines = layout.MuxLines;
  next.Grades = layout.Grades;
  next.dpPrice = layout.dpPrice;
  next.dpLittres = layout.dpLittres;
  next.dpMoney = layout.dpMoney;
  try {
    next.SaveConfig();
  } catch (const std::exception& e) {
    return Failed(std::string("the configuration cannot be saved: ") + e.what());
  }
  // The recreation reloads the configuration from the file just written.
  return RecreateServer();
}

Outcome Emulator::Failed(std::string why) {
  Log("ERROR", why);
  return Outcome::Failed(std::move(why));
}

checks::PointFacts Emulator::PointFactsOf(int fp) const {
  checks::PointFacts facts;
  facts.configured = Configured(fp);
  if (const forecourt::TFpRecord* r = server_ ? tables_.fpTable.Find(fp) : nullptr) {
    facts.state = r->state;
    facts.lock = r->lockId;
    facts.buffered = r->transSeqNo;
  }
  return facts;
}

void Emulator::DestroyServer() {
  bench_.ServerGone();
  channelFaults_.SetServer(nullptr);
  sim_.SetForecourt(nullptr);
  events_.Attach(nullptr);
  // What waited for the writes and the log goes out before the channels close; the
  // forecourt's writer writes what waits before it goes, so the next server reads the
  // files whole.
  SendWhatWaits();
  FreeServer();
}

void Emulator::FreeServer() {
  gate_.SetForecourt(nullptr);
  filesGate_.SetForecourt(nullptr);
  DropRelay();
  server_.reset();
}

void Emulator::DropRelay() {
  if (server_) server_->SetRelay(nullptr);
  relay_.reset();
}

Outcome Emulator::ProxyRefusal(const std::string& what) const {
  return Outcome::Conflict("vantor relays the POS channels to the controller at " + options_.upstream +
                           " (--upstream): the simulator does not run, so " + what + " is not done");
}

void Emulator::FrontRequestBegins() {
  if (server_) server_->forecourt().BeginHandling();
}

void Emulator::SendWhatWaits() {
  if (server_) server_->forecourt().WaitForWrites();
  log_.Flush();
}

void Emulator::CreateServer() {
  protocol::ServerEnvironment env;
  env.tables = &tables_;
  env.dataDir = options_.dataDir;
  env.basePort = options_.basePort;
  env.listenAddress = options_.listenAddress;
  env.heartbeatIntervalMs = options_.heartbeatIntervalMs;
  env.counters = &counters_;
  env.asController = options_.asController;
  env.caps = options_.caps;
  env.lineNozzles = LineNozzles(config_);
  // The state files are written off the event loop; the gate keeps what tells of them.
  env.threadedStateWrites = true;
  const std::vector<forecourt::TGradeDef> grades = ServerGrades(config_);
  QString failure;
  try {
    // The pumps answer the server's requests; the server's log lines go straight to the
    // traffic log.
    forecourt::ServerCallbacks callbacks = sim_.Callbacks();
    callbacks.logfunc = log_.NoteCallback();
    callbacks.logframe = log_.FrameCallback();
    // Each request starts a handling of its own: what it sends waits only for what it
    // writes (or reads unwritten) itself.
    callbacks.logrequest = [this](std::string_view c, forecourt::FrameDump d, std::span<const std::uint8_t> f) {
      gate_.BeginRequest();
      log_.Request(c, d, f);
    };
    callbacks.logrequestend = [this] {
      gate_.EndRequest();
      log_.EndRequest();
    };
    server_ = std::make_unique<protocol::TProtocolServer>(env, config_.NLines, std::move(callbacks), grades);
  } catch (const std::exception& e) {
    failure = QString::fromStdString(e.what());
    HandleUncaughtException(std::current_exception());
  }
  if (!server_) {
    // Without a server the window stays usable; gestures and flow steps do nothing.
    sim_.SetForecourt(nullptr);
    status_ = "Protocol server not running: " + failure;
    Q_EMIT statusChanged(status_);
    return;
  }
  sim_.SetForecourt(&server_->forecourt());
  events_.Attach(server_.get());
  forecourt::Forecourt& fc = server_->forecourt();
  gate_.SetForecourt(&fc);
  filesGate_.SetForecourt(&fc);
  fc.onWritten = [this](std::uint64_t done) {
    gate_.FilesWritten(done);
    filesGate_.FilesWritten(done);
  };
  for (int n : protocol::kChannels)
    if (net::TSimpleTCPServer* channel = server_->APCSRV(n)) channel->SetOutputGate(&gate_);
  // Faults outlast the server: the new one gets them at once.
  channelFaults_.SetServer(server_.get());
  sim_.ReassertPointFaults();
  if (proxying()) {
    // The controller upstream answers the POS; the channels here only relay. Channel n
    // goes to port 5000 + n there (the same port as here, unless the channels listen on
    // ports of the system's choosing).
    const std::uint16_t upstreamBase = options_.basePort == 0 ? 5000 : options_.basePort;
    relay_ = std::make_unique<proxy::UpstreamRelay>(*server_, options_.upstream, upstreamBase);
    server_->SetRelay(relay_.get());
  }
  UpdateStatus();
}

void Emulator::ApplyPointFaults() {
  std::array<simulator::PointFaults, simulator::kPoints + 1> wanted{};
  for (const faults::Fault& f : faults_.faults()) {
    if (!faults::IsPointFault(f.kind) || f.fp < 1 || f.fp > simulator::kPoints || !faults_.On(f)) continue;
    simulator::PointFaults& p = wanted[static_cast<std::size_t>(f.fp)];
    if (f.kind == faults::FaultKind::Offline) p.offline = true;
    if (f.kind == faults::FaultKind::Error) p.error = true;
    if (f.kind == faults::FaultKind::Stuck) p.stuck = true;
    if (f.enforce) p.halted = true;
    if (f.kind == faults::FaultKind::PriceMismatch) p.priceDeltaMilli = f.deltaMilli;
  }
  for (int fp = 1; fp <= simulator::kPoints; ++fp)
    if (!(sim_.pointFaults(fp) == wanted[static_cast<std::size_t>(fp)]))
      sim_.SetPointFaults(fp, wanted[static_cast<std::size_t>(fp)]);
}

void Emulator::UpdateStatus() {
  QString text;
  for (int n : protocol::kChannels) {
    const int err = server_ ? server_->ListenError(n) : 0;
    if (err == 0) continue;
    if (!text.isEmpty()) text += "; ";
    text += QString("APC%1 (port %2) not listening: %3")
                .arg(n)
                .arg(options_.basePort == 0 ? 0 : options_.basePort + n)
                .arg(QString::fromStdString(net::SocketErrorText(err)));
  }
  if (!apiStatus_.isEmpty()) text += (text.isEmpty() ? "" : "; ") + apiStatus_;
  status_ = text;
  Q_EMIT statusChanged(status_);
}

Emulator::StorageReport Emulator::Storage() const {
  StorageReport report;
  if (server_) report.problem = server_->forecourt().StorageProblem();
  report.full = report.problem.find(std::strerror(ENOSPC)) != std::string::npos;
  struct statvfs vfs {};
  if (::statvfs(options_.dataDir.c_str(), &vfs) == 0) {
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    if (free < kMinFreeBytes) {
      report.full = true;
      report.problem += (report.problem.empty() ? "" : "; ") + std::string("the data folder's file system has ") +
                        std::to_string(free) + " bytes free";
    }
  }
  return report;
}

void Emulator::SetApiStatus(const QString& text) {
  apiStatus_ = text;
  UpdateStatus();
}

void Emulator::RegisterExePath() {
  // The settings file is shared by every program of the user and written under a file
  // lock that retries with sleeps: written from a thread of its own, so that the event
  // loop never waits for another program's lock. Nothing reads it back.
  registering_ = std::thread([path = QString::fromStdString(options_.programFile)] {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "quarlex");
    settings.setValue("emulator/vantor", path);
    settings.sync();
  });
}

}  // namespace vantor::emulator
