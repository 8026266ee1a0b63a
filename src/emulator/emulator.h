#pragma once
// The emulator without its window: configuration, forecourt tables, simulator model,
// traffic log and the current protocol server, with the start-up sequence, the reset
// to the default configuration and the recreation of the server. The desktop window
// and the headless mode both drive one of these.
//
// Its watchers (gestureDone, the test bench's signals, the event hub's subscribers) hear of
// what happened once the handling that did it is over, from the event loop (see
// common/later.h): nothing that reacts to a frame, a broadcast or a gesture runs inside it.
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/config_model.h"
#include "faults/channel_faults.h"
#include "faults/fault.h"
#include "faults/fault_registry.h"
#include "forecourt/forecourt.h"
#include "forecourt/grade_table.h"
#include "forecourt/forecourt_tables.h"
#include "emulator/event_hub.h"
#include "emulator/gesture.h"
#include "emulator/numbering.h"
#include "emulator/outcome.h"
#include "emulator/pos_output_gate.h"
#include "emulator/stdout_log.h"
#include "emulator/test_bench.h"
#include "emulator/traffic_log_writer.h"
#include "protocol/connection_caps.h"
#include "protocol/traffic_counters.h"
#include "simulator/simulator_model.h"

namespace vantor::protocol {
class TProtocolServer;
}
namespace vantor::proxy {
class UpstreamRelay;
}

namespace vantor::emulator {

struct EmulatorOptions {
  std::string dataDir;            // data folder, ending in "/"
  std::string logDir;             // folder of "vantor.log", ending in "/"
  std::uint16_t basePort = 5000;  // channel n listens on basePort + n (0: ephemeral)
  std::string listenAddress;      // IPv4 address of the channels; empty: all local ones
  int heartbeatIntervalMs = 15000;
  double speed = 1;                   // flow speed 1..100: a flow step every 200 / speed ms
  bool registerExePath = false;       // record the program's path in the user's settings
  std::string programFile;            // that path (empty: nothing recorded)
  std::vector<faults::Fault> faults;  // switched on at start (--faults FILE)
  // Entries the journal keeps (--journal-size); 0 turns the journal and the checks off.
  std::size_t journalSize = journal::kDefaultCapacity;
  // The time of the journal and the checks (ms since the epoch); empty: the system clock.
  Clock clock;
  // The traffic log's copy on standard output (--log-stdout, --log-format); none by default.
  StdoutLogOptions stdoutLog;
  // Where the controller's own way is asked for instead of vantor's (--as-controller).
  forecourt::AsController asController;
  // POS connections per channel and in all (--max-channel-connections, --max-pos-connections).
  protocol::ConnectionCaps caps;
  // Proxy mode (--upstream): the IPv4 address of the controller the POS channels relay
  // to, each channel to its own port there; the simulator does not run. Empty: none.
  std::string upstream;
};

class Emulator : public QObject {
  Q_OBJECT

 public:
  explicit Emulator(EmulatorOptions options);
  ~Emulator() override;

  // Opens the log, loads the configuration, records the program's path, creates the
  // data folder and the protocol server, resets to the defaults when there is no
  // "init.dat", shows every point and applies the layout; then the flow timer runs.
  void Start();
  // Closing: the flow timer stops first, every lifted nozzle is hung up (a fuelling in
  // progress is booked), then the channels close, "fp.states" is saved and the server
  // is destroyed.
  void Close();
  // Writes the default configuration, deletes the other data files, announces the
  // default states and recreates the server. Done only when every channel listens again;
  // a configuration that cannot be written changes nothing. With the numbering going on,
  // the counter file stays, so the next sale takes the next number.
  Outcome ResetDefaults(Numbering numbering = Numbering::Fresh);
  // Replaces the server by one built from the saved configuration. Done only when the new
  // server runs and every channel listens; otherwise Failed with what is wrong (which the
  // status and the health say too).
  Outcome RecreateServer();
  // What the configuration dialog's OK does, for a layout made elsewhere: the layout
  // (grade slots, nozzles of every line, decimal places) replaces the configuration, is
  // saved, and the server is recreated from it. A layout that cannot be saved changes
  // nothing.
  Outcome ApplyConfig(const config::ConfigModel& layout);

  // Gestures: what a customer or a tester does at the forecourt, the same for every front
  // (window, control API, web console, scenarios). Each checks its own rules first and
  // changes nothing when it refuses; the reason says why.
  //
  // Whether fp is a configured fuelling point.
  bool Configured(int fp) const;
  // Lifts nozzle n of point fp: the point calls, or starts when it was authorised.
  Outcome Lift(int fp, int nozzle);
  // The window's lift by dropping a nozzle of point nozzleFp on the drop target of point
  // fp, in any state.
  Outcome Drop(int fp, int nozzleFp, int nozzle);
  // Puts the nozzles of an idle or authorised point back (the mouse released on a hose).
  Outcome ReleaseOnHose(int fp);
  // Sets the flow rate 0..10 of a point that is starting or fuelling with a nozzle lifted.
  Outcome Flow(int fp, int rate);
  // Hangs the lifted nozzle up, as the stop control does; a fuelling is booked.
  Outcome HangUp(int fp);
  // Lets fuel flow at the full rate until the fuelling reaches `target` (a volume or an
  // amount) and hangs up, booking the sale.
  struct Dispensed {
    Outcome outcome;
    std::optional<simulator::BookedSale> sale;  // the sale booked, when one was
  };
  Dispensed Dispense(int fp, simulator::FlowLimits target);
  // The flow speed F (1..100): the flow timer runs F times as fast.
  Outcome SetSpeed(double speed);
  // Switches a fault on (its id is set); a point fault must name a configured point.
  struct FaultAdded {
    Outcome outcome;
    int id = 0;
  };
  FaultAdded AddFault(const faults::Fault& fault);
  // Brings the forecourt back to a clean state without dropping a POS: every nozzle hung
  // up without a sale, every configured point Idle with no sale, lock or preset, the
  // stored sales gone (their numbering goes on unless a fresh one is asked for). Prices,
  // configuration, totals and faults stay. The status of every point that changed is
  // broadcast.
  Outcome ClearForecourt(Numbering numbering = Numbering::GoesOn);
  // The latest stored sales, newest first (empty while no server runs).
  std::vector<forecourt::StoredSale> RecentSales(int fp, int last) const;
  // How many gestures have been done so far (a gesture's seq is its number): a watcher
  // that starts now takes those told later with a higher seq as its own.
  std::uint64_t gesturesDone() const { return gesturesDone_; }
  // Whether a gesture done at point fp has yet to be told to the watchers: its changes of
  // the point are its own until then.
  bool GestureBeingTold(int fp) const {
    return fp >= 0 && fp <= simulator::kPoints && beingTold_[static_cast<std::size_t>(fp)] > 0;
  }
  // While one lives, the gestures done are told as not made by hand (a program acting for
  // customers makes them).
  class AutomaticGestures {
   public:
    explicit AutomaticGestures(Emulator& e) : e_(e) { ++e_.automatic_; }
    ~AutomaticGestures() { --e_.automatic_; }
    AutomaticGestures(const AutomaticGestures&) = delete;
    AutomaticGestures& operator=(const AutomaticGestures&) = delete;

   private:
    Emulator& e_;
  };

  // The test bench: the journal of the traffic and the checks of the POS.
  const journal::Journal& journal() const { return bench_.journal(); }
  const checks::Checker& checks() const { return bench_.checks(); }
  // Forgets every journal entry (the numbering goes on); returns the seq the next gets.
  std::uint64_t ClearJournal() { return bench_.ClearJournal(); }
  // Forgets the findings.
  void ClearFindings() { bench_.ClearFindings(); }
  void SetCheckThresholds(const checks::Thresholds& t) { bench_.SetThresholds(t); }
  // Judges the time-bound checks at once, as the bench's timer does every second.
  void CheckNow() { bench_.Check(); }
  // Where a front hears of new journal entries and findings.
  TestBench& bench() { return bench_; }

  config::ConfigModel& config() { return config_; }
  const config::ConfigModel& config() const { return config_; }
  forecourt::ForecourtTables& tables() { return tables_; }
  simulator::SimulatorModel& sim() { return sim_; }
  // Where every watcher of the traffic subscribes; it follows the server across
  // recreations.
  EventHub& events() { return events_; }
  protocol::TProtocolServer* server() const { return server_.get(); }
  // Whether the POS channels relay to a controller (proxy mode): then the gestures, the
  // point faults and the configuration changes, which need the simulator, are refused.
  bool proxying() const { return !options_.upstream.empty(); }
  const EmulatorOptions& options() const { return options_; }
  // Empty while every channel listens; otherwise what is wrong, for a status bar.
  const QString& serverStatus() const { return status_; }
  // The data folder as the state files meet it: what is wrong (a write that failed and
  // waits to be done again, a file system with almost no room left), and whether that is
  // a full disk. Nothing wrong: an empty problem.
  struct StorageReport {
    bool full = false;
    std::string problem;
  };
  StorageReport Storage() const;
  // What is wrong with the control API (empty: nothing); it joins the status text.
  void SetApiStatus(const QString& text);
  const std::string& LogFilePath() const { return log_.path(); }
  // The active faults: the one place through which every front end switches a fault
  // on and off. Every fault added, removed and acting is written to the traffic log.
  faults::FaultRegistry& faults() { return faults_; }
  // What every server so far has counted (frames, connections, sales), for the metrics.
  const protocol::TrafficCounters& counters() const { return counters_; }
  // True while the server is being replaced (from the old server's end to the new one's
  // start), when the POS channels are closed on purpose.
  bool recreating() const { return recreating_; }

  // Waits for the state files' writes handed over so far and writes the traffic log's
  // waiting entries, then sends what waited for them: before connections close, and for
  // a caller that reads the files next. Blocks while the disk takes its time.
  void SendWhatWaits();
  // The gate for the connections of another front that tells of sales (the control API):
  // what it sends while a write of the state files it may tell of is under way waits for
  // that write. It outlives the front's connections.
  net::OutputGate& StateFilesGate() { return filesGate_; }
  // A request of such a front begins: what it sends waits only for the writes its own
  // handling makes (a health check is not held behind a sale another request booked).
  void FrontRequestBegins();
  // Writes a caption line and a text line to the traffic log, through the process-wide
  // log writer (so it rotates at that writer's MaxSize into its MaxHistory archives).
  void WriteLog(const std::string& caption, const std::string& s) { log_.Write(caption, s); }
  // Writes an event to the traffic log, its caption headed by the time of day.
  void Log(const std::string& caption, const std::string& s) { log_.Note(caption, s); }
  // The log's copy on standard output.
  const StdoutLog& stdoutLog() const { return stdout_; }

 Q_SIGNALS:
  // A new server exists (or none, after a failed recreation): refresh the layout.
  void serverChanged();
  // The status text changed.
  void statusChanged(const QString& text);
  // The reset and recreation beep.
  void beep(int frequencyHz, int durationMs);
  // An error the configuration handled itself (a damaged "init.dat"), for a message box.
  void configError(const QString& text);
  // A gesture was done (one that was refused changed nothing and is not told). Raised
  // from the event loop once the handling that did it is over, never inside it.
  void gestureDone(const vantor::emulator::Gesture& gesture);

 private:
  void CreateServer();
  void DestroyServer();
  // Books what the points were dispensing when the program last stopped, with a log line
  // for each.
  void BookInterruptedFuellings();
  void RegisterExePath();
  void UpdateStatus();
  // Puts the point faults of the registry on the simulated points.
  void ApplyPointFaults();
  // Tells the watchers of a gesture done.
  void Told(Gesture g);
  // An operation that could not be done: logged, and its outcome.
  Outcome Failed(std::string why);
  // The refusal of what needs the simulator, in proxy mode: `what` is not done.
  Outcome ProxyRefusal(const std::string& what) const;
  // Takes the relay off the server and frees it (proxy mode), before the server goes.
  void DropRelay();
  // Frees the server, once what looks at its forecourt on every send (the gates, the
  // control API's too, which goes on serving) and the relay have let go of it.
  void FreeServer();
  // What the checks ask of a point whose request was refused.
  checks::PointFacts PointFactsOf(int fp) const;

  EmulatorOptions options_;
  StdoutLog stdout_;                      // the log's copy on standard output, if asked for
  TrafficLogWriter log_;                  // "vantor.log" in the log folder
  PosOutputGate gate_{log_, true};        // what is sent to a POS waits for its log entry and its files
  PosOutputGate filesGate_{log_, false};  // what the control API sends waits for the files
  config::ConfigModel config_;
  forecourt::ForecourtTables tables_;
  simulator::SimulatorModel sim_;
  EventHub events_;
  faults::FaultRegistry faults_;
  faults::ChannelFaults channelFaults_{faults_};
  protocol::TrafficCounters counters_;
  std::unique_ptr<protocol::TProtocolServer> server_;
  // Proxy mode only; goes before the server it relays for.
  std::unique_ptr<proxy::UpstreamRelay> relay_;
  bool recreating_ = false;
  int automatic_ = 0;                                    // AutomaticGestures alive
  std::array<int, simulator::kPoints + 1> beingTold_{};  // gestures done, not yet told, by point
  std::uint64_t gesturesDone_ = 0;                       // gestures done so far
  TestBench bench_;
  QString status_;
  QString apiStatus_;
  std::thread registering_;       // writes the program's path into the user's settings
  std::uint64_t stdoutNext_ = 0;  // the first journal entry not yet copied to standard output
};

// What a protocol server is built from, taken from the configuration: the grade list
// (the slots that have a name and a price, in slot order, so protocol grade i is the
// i-th of them) and the nozzle grade ids of lines 1..20 ([line - 1][nozzle - 1]).
std::vector<forecourt::TGradeDef> ServerGrades(const config::ConfigModel& config);
std::array<std::array<std::uint8_t, 5>, 20> LineNozzles(const config::ConfigModel& config);

}  // namespace vantor::emulator
