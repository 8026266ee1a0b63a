#pragma once
// The active faults of one emulator. Every way of switching a fault on or off (the
// control API, a --faults file, the window) goes through Add, Remove and Clear here;
// what a fault does is up to those who listen (the channel faults of the protocol
// server, the fuelling-point faults of the simulator, the traffic log). Faults live in
// memory only: they are never saved, and they outlast a recreation of the server.
#include <QObject>
#include <QString>
#include <vector>

#include "faults/fault.h"

namespace vantor::faults {

class FaultRegistry : public QObject {
  Q_OBJECT

 public:
  FaultRegistry() = default;

  // Lists the fault under a new id (ids count up from 1 and are never reused) and returns
  // it. The fault must come from ParseFault. A refuse fault ends by itself after its
  // seconds. With kMaxActiveFaults active, nothing is listed and 0 is returned.
  int Add(Fault fault);
  bool full() const { return faults_.size() >= static_cast<std::size_t>(kMaxActiveFaults); }
  // Ends a fault; false when no fault has that id. `reason` goes to the log line
  // ("removed", "done" for a one-shot fault that has acted, "expired").
  bool Remove(int id, const QString& reason = QStringLiteral("removed"));
  // Ends every fault.
  void Clear();

  const std::vector<Fault>& faults() const { return faults_; }
  const Fault* Find(int id) const;
  bool empty() const { return faults_.empty(); }
  // Whether a fault acts on the channels (delay, split, corrupt, drop, silent,
  // disconnect, refuse).
  bool HasChannelFaults() const { return channelFaults_ > 0; }

  // A fault has acted on a frame or a connection: tells the listeners (the log line).
  void ReportAction(const Fault& fault, const QString& what) { Q_EMIT acted(fault, what); }

 Q_SIGNALS:
  void added(const vantor::faults::Fault& fault);
  void removed(const vantor::faults::Fault& fault, const QString& reason);
  void acted(const vantor::faults::Fault& fault, const QString& what);
  // After every addition and removal.
  void changed();

 private:
  std::vector<Fault> faults_;
  int nextId_ = 1;
  int channelFaults_ = 0;
};

}  // namespace vantor::faults
