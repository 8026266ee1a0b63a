#include "api/event_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>

#include "api/api_connection.h"
#include "api/json_text.h"
#include "api/websocket.h"
#include "emulator/event_hub.h"
#include "net/simple_tcp.h"
#include "journal/entry.h"
#include "wire/decoder/fields_json.h"
#include "wire/peer.h"

namespace vantor::api {
namespace {

struct TypeName {
  const char* name;
  EventType type;
};
constexpr TypeName kTypeNames[] = {
    {"point", kPointEvents}, {"sale", kSaleEvents},       {"client", kClientEvents},   {"frame", kFrameEvents},
    {"fault", kFaultEvents}, {"display", kDisplayEvents}, {"finding", kFindingEvents}, {"scenario", kScenarioEvents}};

}  // namespace

std::optional<unsigned> ParseEventTypes(const QString& value, bool given) {
  if (!given) return kAllEvents;
  unsigned mask = 0;
  // "point, sale" gives 1 | 2 = 3, and a repeated name changes nothing. Splitting keeps empty
  // parts, so an empty value or a trailing comma ends in nullopt.
  for (const QString& part : value.split(',')) {
    const QString name = part.trimmed();
    const auto it = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                 [&](const TypeName& t) { return name == QLatin1String(t.name); });
    if (it == std::end(kTypeNames)) return std::nullopt;
    mask |= it->type;
  }
  return mask;
}

EventStream::EventStream(emulator::EventHub& hub, Views views) : hub_(hub), views_(std::move(views)) {
  flushTimer_.setSingleShot(true);
  connect(&flushTimer_, &QTimer::timeout, this, &EventStream::Flush);
  // Started here because ScheduleFlush reads the elapsed time before any Flush has run. The hub is
  // not subscribed to until the first Add.
  sinceFlush_.start();
}

EventStream::~EventStream() {
  flushTimer_.stop();
  hub_.Unsubscribe(this);
  for (const Listener& l : std::exchange(listeners_, {})) {
    l.connection->OnEnd(nullptr);
    l.connection->Drop();
  }
}

void EventStream::Add(ApiConnection& connection, unsigned types) {
  // What waits was meant for the listeners there were: a new one gets events from now on.
  if (std::any_of(outboxes_.begin(), outboxes_.end(), [](const Outbox& o) { return !o.frames.empty(); })) Flush();
  // A new listener knows the displays from its own snapshot, not from the last events.
  lastDisplay_.clear();
  listeners_.push_back(Listener{&connection, types});
  connection.OnEnd([this, c = &connection] { Remove(c, false); });
  ListenersChanged();
  // Its welcome goes to it alone, before any event that comes after it joined.
  if (welcome_) {
    std::string frames;
    for (const QJsonObject& o : welcome_(types)) {
      const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
      AppendWebSocketTextFrame(frames, std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    }
    if (!frames.empty()) connection.SendFrames(frames);
  }
}

int EventStream::ListenerCount(unsigned type) const {
  return static_cast<int>(
      std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return (l.types & type) != 0; }));
}

void EventStream::Remove(ApiConnection* connection, bool drop) {
  if (flushing_) {
    // The outboxes are being sent: the listener leaves once they have been.
    connection->OnEnd(nullptr);
    if (drop) connection->Drop();
    endedInFlush_.push_back(connection);
    return;
  }
  const auto it =
      std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.connection == connection; });
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  connection->OnEnd(nullptr);
  if (drop) connection->Drop();
  ListenersChanged();
  // What waited for the listener (up to its bound) is freed with its connection; the C
  // library is told to give it back once the departures of this turn are over.
  giveBack_.Raise();
}

void EventStream::ListenersChanged() {
  wanted_ = 0;
  for (const Listener& l : listeners_) wanted_ |= l.types;
  std::erase_if(outboxes_, [&](const Outbox& o) {
    return std::none_of(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.types == o.types; });
  });
  for (const Listener& l : listeners_)
    if (std::none_of(outboxes_.begin(), outboxes_.end(), [&](const Outbox& o) { return o.types == l.types; }))
      outboxes_.push_back(Outbox{l.types, {}});
  if (!listeners_.empty()) return hub_.Subscribe(this);
  hub_.Unsubscribe(this);
  // The last listener is gone: so is every buffer the stream kept for its listeners.
  outboxes_ = {};
  lastDisplay_ = {};
  std::string().swap(payload_);
  std::string().swap(display_);
}

std::size_t EventStream::BufferedBytes() const {
  std::size_t bytes = payload_.capacity() + display_.capacity();
  for (const Outbox& o : outboxes_) bytes += o.frames.capacity();
  for (const Listener& l : listeners_) bytes += l.connection->PendingOutput();
  // An empty string holds its few bytes inside itself.
  return listeners_.empty() && outboxes_.empty() ? 0 : bytes;
}

void EventStream::PublishObject(unsigned type, const std::function<QJsonObject()>& make) {
  // `make` runs inside the writer, so no JSON object is built when nobody wants the type.
  Publish(type, [&](std::string& out) {
    const QByteArray json = QJsonDocument(make()).toJson(QJsonDocument::Compact);
    out.append(json.constData(), static_cast<std::size_t>(json.size()));
  });
}

void EventStream::Publish(unsigned type, const std::function<void(std::string&)>& write) {
  if ((wanted_ & type) == 0) return;
  payload_.clear();
  write(payload_);
  bool full = false;
  for (Outbox& o : outboxes_) {
    if ((o.types & type) == 0) continue;
    AppendWebSocketTextFrame(o.frames, payload_);
    full = full || o.frames.size() >= kFlushAtBytes;
  }
  // Sent from the event loop, never inside the handling that raised the event: a full
  // outbox goes at the loop's next turn.
  if (full)
    flushTimer_.start(0);
  else
    ScheduleFlush();
}

void EventStream::ScheduleFlush() {
  // A running timer is left alone; restarting it at each event would let a steady stream postpone
  // the flush again and again.
  if (flushTimer_.isActive()) return;
  const qint64 since = sinceFlush_.elapsed();
  // 3 ms after the last flush the timer gets 7 ms; after 10 ms or more it gets 0 and fires on the
  // next turn of the event loop.
  flushTimer_.start(since >= kFlushIntervalMs ? 0 : static_cast<int>(kFlushIntervalMs - since));
}

void EventStream::Flush() {
  flushTimer_.stop();
  sinceFlush_.restart();
  flushing_ = true;
  std::vector<ApiConnection*> slow;
  for (const Listener& l : listeners_) {
    const auto box =
        std::find_if(outboxes_.begin(), outboxes_.end(), [&](const Outbox& o) { return o.types == l.types; });
    if (box == outboxes_.end() || box->frames.empty()) continue;
    // Past its own bound the listener goes, as a POS that does not read does; otherwise
    // what the system does not take at once waits in the connection's queue.
    if (l.connection->PendingOutput() + box->frames.size() > static_cast<std::size_t>(kMaxListenerBacklog))
      slow.push_back(l.connection);
    else
      l.connection->SendFrames(box->frames);
  }
  flushing_ = false;
  for (ApiConnection* c : std::exchange(endedInFlush_, {})) Remove(c, false);
  // All together within their bound: the ones most behind go first.
  std::vector<std::pair<std::size_t, ApiConnection*>> behind;
  std::size_t total = 0;
  for (const Listener& l : listeners_) {
    if (std::find(slow.begin(), slow.end(), l.connection) != slow.end()) continue;
    behind.emplace_back(l.connection->PendingOutput(), l.connection);
    total += behind.back().first;
  }
  std::sort(behind.begin(), behind.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < behind.size() && total > static_cast<std::size_t>(totalBacklogBound_); ++i) {
    total -= behind[i].first;
    slow.push_back(behind[i].second);
  }
  // What a burst made an outbox take is given back once it has been sent.
  for (Outbox& o : outboxes_)
    if (o.frames.capacity() > kFlushAtBytes)
      std::string().swap(o.frames);
    else
      o.frames.clear();
  for (ApiConnection* c : slow) {
    Remove(c, true);
    Q_EMIT listenerDropped();
  }
}

void EventStream::OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
                          std::span<const std::uint8_t> frame) {
  Publish(kFrameEvents, [&](std::string& out) {
    // Decoded once per frame for all listeners and the other watchers of the hub, and
    // only while someone asks.
    const std::shared_ptr<const wire::DecodedFrame> shared = hub_.Decoded();
    const wire::DecodedFrame& decoded = *shared;
    out += R"({"type":"frame","dir":)";
    out += dir == wire::FrameDirection::Received ? R"("rx")" : R"("tx")";
    // The frame's journal entry and time, when the journal recorded it.
    if (const emulator::EventHub::Stamp stamp = hub_.stamp(); stamp.seq != 0) {
      out += R"(,"seq":)";
      out += std::to_string(stamp.seq);
      out += R"(,"time":")";
      out += journal::IsoTime(stamp.timeMs);
      out += '"';
    }
    out += R"(,"channel":)";
    out += std::to_string(channel);
    out += R"(,"client":)";
    if (peer)
      AppendJsonString(out, peer->address());
    else
      out += "null";
    out += R"(,"hex":")";
    AppendHex(out, frame);
    out += R"(","name":)";
    AppendJsonString(out, decoded.name);
    out += R"(,"fields":)";
    wire::AppendFieldsJson(out, decoded.fields);
    out += '}';
  });
}

void EventStream::OnClient(int channel, const wire::Peer& peer, bool connected) {
  PublishObject(kClientEvents, [&] {
    return QJsonObject{{"type", "client"},
                       {"event", connected ? "connected" : "disconnected"},
                       {"channel", channel},
                       {"address", QString::fromStdString(peer.host())},
                       {"port", peer.port()}};
  });
}

void EventStream::OnStatusBroadcast(int fp) {
  // The point is read when the event is published, not when it is sent, so a later change does not
  // alter a message already waiting.
  Publish(kPointEvents, [&](std::string& out) {
    out += R"({"type":"point","point":)";
    views_.point(out, fp);
    out += '}';
  });
}

void EventStream::OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) {
  PublishObject(kSaleEvents, [&] { return views_.sale(fp, trans, volume, money); });
}

void EventStream::OnFault(const char* event, const faults::Fault& fault, const QString& detail) {
  PublishObject(kFaultEvents, [&] {
    QJsonObject o{{"type", "fault"}, {"event", QLatin1String(event)}, {"fault", faults::FaultToJson(fault)}};
    // Without a detail the key is missing rather than empty.
    if (!detail.isEmpty()) o.insert("detail", detail);
    return o;
  });
}

void EventStream::OnFinding(const checks::Finding& finding) {
  Publish(kFindingEvents, [&](std::string& out) {
    out += R"({"type":"finding","finding":)";
    checks::AppendFindingJson(out, finding);
    out += '}';
  });
}

void EventStream::OnScenario(const QJsonObject& event) {
  // Passed on unchanged: unlike the other events, nothing adds a "type" here, so the caller's
  // object must already carry it.
  PublishObject(kScenarioEvents, [&] { return event; });
}

void EventStream::OnPointView(int fp) {
  // Returning before anything is remembered keeps lastDisplay_ to displays that were really
  // published. The view may be unset, and calling an empty std::function throws; a negative point
  // would become a huge index.
  if (!Wants(kDisplayEvents) || !views_.display || fp < 0) return;
  display_.clear();
  views_.display(display_, fp);
  const auto i = static_cast<std::size_t>(fp);
  // New entries are empty texts, which differ from any JSON object, so a point's first display
  // goes out. The same happens after Add clears the list: earlier listeners then get an unchanged
  // display once more.
  if (lastDisplay_.size() <= i) lastDisplay_.resize(i + 1);
  if (lastDisplay_[i] == display_) return;
  lastDisplay_[i] = display_;
  Publish(kDisplayEvents, [&](std::string& out) {
    out += R"({"type":"display","fp":)";
    out += std::to_string(fp);
    out += R"(,"display":)";
    out += display_;
    out += '}';
  });
}

}  // namespace vantor::api
