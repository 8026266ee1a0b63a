#pragma once
// The active faults of one emulator. Every way of switching a fault on or off (the
// control API, a --faults file, the window) goes through Add, Remove and Clear here;
// what a fault does is up to those who listen (the channel faults of the protocol
// server, the fuelling-point faults of the simulator, the traffic log). Faults live in
// memory only: they are never saved, and they outlast a recreation of the server.
//
// The registry also keeps each fault's life: when it switches on (afterS), when it ends
// (forS, and a refuse's seconds), how often it has acted (times) and its draws
// (probability, seed), and the frames it has counted (every). Time comes from a clock
// that tests may replace (fault_clock.h: the clock of every fault's wait); Tick acts on
// it.
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "faults/fault.h"
#include "faults/fault_clock.h"

namespace vantor::faults {

// What a fault acted on, as far as it is known: the channel and POS connection, and the
// frame's message name and fuelling point (-1: none).
struct ActedOn {
  int channel = 0;
  std::string client;  // "address:port"; empty for none
  std::string frame;   // the message name; empty when it acted on a connection
  int fp = -1;
};

class FaultRegistry : public QObject {
  Q_OBJECT

 public:
  FaultRegistry();

  // Lists the fault under a new id (ids count up from 1 and are never reused) and returns
  // it. The fault must come from ParseFault. With kMaxActiveFaults active, nothing is
  // listed and 0 is returned.
  int Add(Fault fault);
  bool full() const { return faults_.size() >= static_cast<std::size_t>(kMaxActiveFaults); }
  // Ends a fault; false when no fault has that id. `reason` goes to the log line
  // ("removed", "done" for a fault that has acted as often as it may, "expired").
  bool Remove(int id, const QString& reason = QStringLiteral("removed"));
  // Ends every fault.
  void Clear();

  const std::vector<Fault>& faults() const { return faults_; }
  const Fault* Find(int id) const;
  bool empty() const { return faults_.empty(); }
  // Whether a fault acts on the channels.
  bool HasChannelFaults() const { return channelFaults_ > 0; }

  // Whether the fault is switched on: its afterS has passed and it has not ended.
  bool On(const Fault& fault) const;
  // One draw of the fault's chance: true when it is to act on this frame (always, without
  // a probability below 1). Each draw uses up one number of its own sequence.
  bool Draw(const Fault& fault);
  // Counts a frame the fault could act on: true for every `every`-th since it was added.
  bool OneIn(const Fault& fault, int every);

  // A fault has acted on a frame or a connection: counts the action, tells the listeners
  // (the log line, the stream, the journal) and ends the fault ("done") once it has acted
  // `times` times. The fault stays listed until the event loop comes round, but is no
  // longer On, so a loop over the faults may go on.
  void ReportAction(const Fault& fault, const QString& what, const ActedOn& on = {});

  // The listing of a fault: the object with its id, how often it acted ("acted"), and
  // while they lie ahead when it switches on ("startsAt") and ends ("endsAt", ISO 8601
  // UTC), how many actions it has left ("left").
  QJsonObject Listing(const Fault& fault) const;

  // Replaces the clock (tests); faults added before keep their times on the old one.
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  // The time on the clock, which every fault's wait is measured on.
  std::chrono::nanoseconds Now() const { return clock_(); }
  // Switches on the faults whose afterS has passed and ends those whose time is up, then
  // tells those who wait on the clock to look at it (ticked); runs by itself at each such
  // moment, and may be called at any time (a test that moves the clock calls it).
  void Tick();

 Q_SIGNALS:
  void added(const vantor::faults::Fault& fault);
  void removed(const vantor::faults::Fault& fault, const QString& reason);
  void acted(const vantor::faults::Fault& fault, const QString& what, const vantor::faults::ActedOn& on);
  // A fault added with afterS has switched on.
  void started(const vantor::faults::Fault& fault);
  // After every addition and removal, and when a fault switches on.
  void changed();
  // At the end of every Tick: what waits on the clock looks at it again.
  void ticked();

 private:
  struct Life {
    std::chrono::nanoseconds starts{0};  // on the clock
    std::chrono::nanoseconds ends{0};    // on the clock; 0: never
    std::int64_t wallAtAdd = 0;          // ms since the epoch when it was added
    std::chrono::nanoseconds clockAtAdd{0};
    bool started = false;
    bool over = false;  // done, ending as soon as the loop comes round
    int acted = 0;
    long long counted = 0;  // frames counted for `every`
    std::mt19937 rng;
  };
  void Arm();

  std::vector<Fault> faults_;
  std::map<int, Life> lives_;
  int nextId_ = 1;
  int channelFaults_ = 0;
  Clock clock_;
  QTimer timer_;
};

}  // namespace vantor::faults
