#pragma once
// The test bench: the journal of everything that passes the POS channels and the checks
// that judge the POS by it. It subscribes to the event hub while the journal is on, so
// that each frame is decoded once (shared with the other watchers) and recorded, faults
// that act and findings are recorded as entries too, and the time-bound checks are judged
// every second. With the journal off (a capacity of 0) it subscribes to nothing and the
// protocol server pays nothing for it.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

#include "checks/checker.h"
#include "common/later.h"
#include "faults/fault.h"
#include "faults/fault_registry.h"
#include "journal/journal.h"
#include "wire/traffic_observer.h"

namespace vantor::emulator {

class EventHub;

// Milliseconds since the epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t SystemClockMs();

class TestBench final : public QObject, private wire::TrafficObserver {
  Q_OBJECT

 public:
  TestBench(EventHub& hub, std::size_t journalSize, Clock clock, checks::Checker::Points points);
  ~TestBench() override;

  bool on() const { return journal_.on(); }
  const journal::Journal& journal() const { return journal_; }
  const checks::Checker& checks() const { return checks_; }
  std::int64_t Now() const { return clock_(); }

  // Forgets every entry; returns the seq the next one gets.
  std::uint64_t ClearJournal();
  void ClearFindings() {
    checks_.Clear();
    findingsChanged_.Raise();
  }
  void SetThresholds(const checks::Thresholds& t) { checks_.SetThresholds(t); }
  // Judges the time-bound checks now (the timer does it every second).
  void Check();
  // A fault acted on a frame or a connection.
  void OnFaultActed(const faults::Fault& fault, const QString& what, const faults::ActedOn& on = {});
  // The server went: its connections are gone.
  void ServerGone() { checks_.ConnectionsGone(); }
  // The forecourt was brought back to a clean state (its sales deleted).
  void ForecourtCleared() { checks_.ForecourtCleared(); }
  // A scenario's prompt asks a POS to act (the checks time it); forgotten at the end.
  void ExpectAction(checks::ExpectedAction action) { checks_.ExpectAction(std::move(action)); }
  void ForgetActions() { checks_.ForgetActions(); }

 Q_SIGNALS:
  // The signals are raised from the event loop once the handling that recorded the entry
  // or raised the finding is over (see common/later.h), never inside it.
  //
  // Entries were added since the last time (look from where you looked last: several may
  // have come in one handling).
  void appended();
  // The checks found something (it is in the journal already).
  void found(const vantor::checks::Finding& finding);
  // The findings changed: one more, or forgotten.
  void findingsChanged();

 private:
  void OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override;
  void OnClient(int channel, const wire::Peer& peer, bool connected) override;
  void OnStatusBroadcast(int) override {}
  void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}
  void Record(journal::Entry entry, std::string_view name);
  void OnFinding(checks::Finding& finding);

  EventHub& hub_;
  Clock clock_;
  journal::Journal journal_;
  checks::Checker checks_;
  QTimer tick_;
  LaterOnce appended_{this, [this] { Q_EMIT appended(); }};
  LaterOnce findingsChanged_{this, [this] { Q_EMIT findingsChanged(); }};
};

}  // namespace vantor::emulator
