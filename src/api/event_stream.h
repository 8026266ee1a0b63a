#pragma once
// The live event stream of the control API: WebSocket listeners (connections of the API
// after their upgrade), each with the event types it asked for, fed from the emulator's
// event hub. One JSON object per message, in the order things happen. A listener that does
// not read is dropped once 4 MiB wait for it, as a slow POS is; sending never waits, so no
// listener slows the forecourt.
//
// Each event is encoded once, as a whole WebSocket frame, into one outbox per set of event
// types asked for (usually one for all listeners), never into a buffer per listener.
// What waits for listeners that read slowly is bounded for each (kMaxListenerBacklog)
// and for all together (kMaxTotalBacklog).
// The outboxes leave in one system call per listener when the event loop comes round,
// and at most once every kFlushIntervalMs: under a burst of events (a POS load, many
// points fuelling) a listener costs one send per interval instead of one per event, and
// the POS clients, served first, do not wait for the listeners. An outbox gives back the
// memory a burst made it take once it has been sent, and every buffer of the stream goes
// with its last listener.
//
// The stream subscribes to the hub only while it has listeners, so with none the
// protocol server has no observer at all.
#include <QJsonObject>
#include <QObject>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "checks/finding.h"
#include "common/memory_trim.h"
#include "common/later.h"
#include "faults/fault.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/traffic_observer.h"

namespace vantor::emulator {
class EventHub;
}

namespace vantor::api {

class ApiConnection;

enum EventType : unsigned {
  kPointEvents = 1,
  kSaleEvents = 2,
  kClientEvents = 4,
  kFrameEvents = 8,
  kFaultEvents = 16,
  kDisplayEvents = 32,
  kFindingEvents = 64,
  kScenarioEvents = 128,
  kAllEvents = 255,
};

// The types named in a `types` query value ("point,sale"); every type when the value is
// null (no `types` given); nullopt for an unknown or empty name.
std::optional<unsigned> ParseEventTypes(const QString& value, bool given);

inline constexpr qint64 kMaxListenerBacklog = 4 << 20;
// What may wait for all listeners together; past it the ones most behind are dropped
// first, until the rest fit.
inline constexpr qint64 kMaxTotalBacklog = 32 << 20;
inline constexpr int kFlushIntervalMs = 10;
// An outbox this full is sent at once instead of waiting for the interval.
inline constexpr std::size_t kFlushAtBytes = 256 * 1024;

class EventStream final : public QObject, private wire::TrafficObserver {
  Q_OBJECT

 public:
  struct Views {
    // The point as JSON text, appended.
    std::function<void(std::string& out, int fp)> point;
    // The "sale" event of a booked sale.
    std::function<QJsonObject(int fp, int trans, std::int32_t volume, std::int32_t money)> sale;
    // The point's three displays as a JSON object, appended.
    std::function<void(std::string& out, int fp)> display;
  };
  EventStream(emulator::EventHub& hub, Views views);
  ~EventStream() override;

  // Takes over a connection that has just become a WebSocket: it gets the given event
  // types, as ready-made frames, until it ends.
  void Add(ApiConnection& connection, unsigned types);
  int ListenerCount() const { return static_cast<int>(listeners_.size()); }
  // The listeners that get events of this type.
  int ListenerCount(unsigned type) const;
  // What a listener that joins is told first, of the types it asked for (the prompts a
  // scenario has pending, which it would otherwise never hear of).
  using Welcome = std::function<std::vector<QJsonObject>(unsigned types)>;
  void SetWelcome(Welcome welcome) { welcome_ = std::move(welcome); }
  // The bytes the stream holds for its listeners: its buffers (what they have room for)
  // and what waits to be sent to each. None without listeners.
  std::size_t BufferedBytes() const;
  // The bound of what may wait for all listeners together (kMaxTotalBacklog).
  void SetTotalBacklogBound(qint64 bytes) { totalBacklogBound_ = bytes; }

  // A fault was switched on ("added"), acted on a frame or a connection ("acted", with
  // what it did) or ended ("removed", with the reason).
  void OnFault(const char* event, const faults::Fault& fault, const QString& detail);
  // The view of point fp changed: a "display" event when its displays now read otherwise
  // than in the last one sent (they change at every flow step of a fuelling).
  void OnPointView(int fp);
  // The checks found something the POS did wrong.
  void OnFinding(const checks::Finding& finding);
  // A scenario's step started or ended, it prompts, or it finished.
  void OnScenario(const QJsonObject& event);
  bool Wants(unsigned type) const { return (wanted_ & type) != 0; }

 Q_SIGNALS:
  // A listener was dropped because it did not read.
  void listenerDropped();

 private:
  struct Listener {
    ApiConnection* connection = nullptr;
    unsigned types = 0;
  };
  // The frames not yet sent to the listeners of one set of event types.
  struct Outbox {
    unsigned types = 0;
    std::string frames;
  };

  void OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override;
  void OnClient(int channel, const wire::Peer& peer, bool connected) override;
  void OnStatusBroadcast(int fp) override;
  void OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) override;

  // Builds the message once (only when someone wants the type), as JSON text appended to
  // the string it is given, and queues it.
  void Publish(unsigned type, const std::function<void(std::string&)>& write);
  void PublishObject(unsigned type, const std::function<QJsonObject()>& make);
  // Sends what waits for every listener: one system call each.
  void Flush();
  // Whatever depends on the set of listeners: the types wanted, the outboxes, the hub.
  void ListenersChanged();
  void ScheduleFlush();
  // A listener leaves: it has ended, or (drop) it is ended now.
  void Remove(ApiConnection* connection, bool drop);

  emulator::EventHub& hub_;
  Views views_;
  Welcome welcome_;
  std::vector<Listener> listeners_;
  std::vector<Outbox> outboxes_;
  unsigned wanted_ = 0;                   // union of the listeners' types
  std::string payload_;                   // the message being built, reused from event to event
  std::string display_;                   // a point's displays as JSON, compared with the last ones sent
  std::vector<std::string> lastDisplay_;  // [fp]: the displays of the last "display" event
  bool flushing_ = false;
  std::vector<ApiConnection*> endedInFlush_;  // listeners that ended while the outboxes were sent
  qint64 totalBacklogBound_ = kMaxTotalBacklog;
  LaterOnce giveBack_{this, [] { ReturnFreeMemory(); }};
  QTimer flushTimer_;
  QElapsedTimer sinceFlush_;
};

}  // namespace vantor::api
