#include "api/event_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QWebSocket>
#include <algorithm>

#include "net/simple_tcp.h"
#include "simulator/event_hub.h"

namespace vantor::api {
namespace {

struct TypeName {
  const char* name;
  EventType type;
};
constexpr TypeName kTypeNames[] = {
    {"point", kPointEvents}, {"sale", kSaleEvents}, {"client", kClientEvents}, {"frame", kFrameEvents},
    {"fault", kFaultEvents}};

QString Peer(const net::TSimpleTCPClient& c) {
  return QString::fromStdString(c.GetHost()) + ":" + QString::number(c.PeerPort());
}

}  // namespace

std::optional<unsigned> ParseEventTypes(const QString& value, bool given) {
  if (!given) return kAllEvents;
  unsigned mask = 0;
  for (const QString& part : value.split(',')) {
    const QString name = part.trimmed();
    const auto it = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                 [&](const TypeName& t) { return name == QLatin1String(t.name); });
    if (it == std::end(kTypeNames)) return std::nullopt;
    mask |= it->type;
  }
  return mask;
}

EventStream::EventStream(simulator::EventHub& hub, Views views) : hub_(hub), views_(std::move(views)) {}

EventStream::~EventStream() {
  hub_.Unsubscribe(this);
  for (Listener& l : listeners_) {
    l.socket->disconnect(this);
    l.socket->abort();
    l.socket->deleteLater();
  }
}

EventStream::Listener* EventStream::Find(QWebSocket* socket) {
  for (Listener& l : listeners_)
    if (l.socket == socket) return &l;
  return nullptr;
}

void EventStream::Add(QWebSocket* socket, unsigned types) {
  socket->setParent(this);
  listeners_.push_back(Listener{socket, types, 0});
  wanted_ |= types;
  connect(socket, &QWebSocket::bytesWritten, this, [this, socket](qint64 n) {
    if (Listener* l = Find(socket)) l->backlog = std::max<qint64>(0, l->backlog - n);
  });
  connect(socket, &QWebSocket::disconnected, this, [this, socket] { Remove(socket, false); });
  hub_.Subscribe(this);
}

void EventStream::Remove(QWebSocket* socket, bool abort) {
  const auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) { return l.socket == socket; });
  if (it == listeners_.end()) return;
  listeners_.erase(it);
  socket->disconnect(this);
  if (abort) socket->abort();
  socket->deleteLater();
  wanted_ = 0;
  for (const Listener& l : listeners_) wanted_ |= l.types;
  if (listeners_.empty()) hub_.Unsubscribe(this);
}

void EventStream::Publish(unsigned type, const std::function<QJsonObject()>& make) {
  if ((wanted_ & type) == 0) return;
  const QString text = QString::fromUtf8(QJsonDocument(make()).toJson(QJsonDocument::Compact));
  const qint64 size = text.size();
  std::vector<QWebSocket*> slow;
  for (Listener& l : listeners_) {
    if ((l.types & type) == 0) continue;
    if (l.backlog + size > kMaxListenerBacklog) {
      slow.push_back(l.socket);
      continue;
    }
    l.backlog += size;
    l.socket->sendTextMessage(text);
  }
  for (QWebSocket* s : slow) {
    Remove(s, true);
    Q_EMIT listenerDropped();
  }
}

void EventStream::OnFrame(int channel, const net::TSimpleTCPClient* client, protocol::FrameDirection dir,
                          std::span<const std::uint8_t> frame) {
  Publish(kFrameEvents, [&] {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(frame.data()),
                                                     static_cast<qsizetype>(frame.size()));
    // Decoded only here, once per frame for all listeners, and only while some listener
    // asked for frames.
    const protocol::DecodedFrame decoded =
        protocol::DecodeFrame(frame, views_.decimals ? views_.decimals() : protocol::DecimalPlaces{});
    QJsonArray fields;
    for (const protocol::FrameField& f : decoded.fields)
      fields.append(QJsonObject{{"name", QString::fromStdString(f.name)}, {"value", QString::fromStdString(f.value)}});
    return QJsonObject{{"type", "frame"},
                       {"dir", dir == protocol::FrameDirection::Received ? "rx" : "tx"},
                       {"channel", channel},
                       {"client", client ? QJsonValue(Peer(*client)) : QJsonValue(QJsonValue::Null)},
                       {"hex", QString::fromLatin1(bytes.toHex())},
                       {"name", QString::fromStdString(decoded.name)},
                       {"fields", fields}};
  });
}

void EventStream::OnClient(int channel, const net::TSimpleTCPClient& client, bool connected) {
  Publish(kClientEvents, [&] {
    return QJsonObject{{"type", "client"},
                       {"event", connected ? "connected" : "disconnected"},
                       {"channel", channel},
                       {"address", QString::fromStdString(client.GetHost())},
                       {"port", client.PeerPort()}};
  });
}

void EventStream::OnStatusBroadcast(int fp) {
  Publish(kPointEvents, [&] { return QJsonObject{{"type", "point"}, {"point", views_.point(fp)}}; });
}

void EventStream::OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) {
  Publish(kSaleEvents, [&] { return views_.sale(fp, trans, volume, money); });
}

void EventStream::OnFault(const char* event, const faults::Fault& fault, const QString& detail) {
  Publish(kFaultEvents, [&] {
    QJsonObject o{{"type", "fault"}, {"event", QLatin1String(event)}, {"fault", faults::FaultToJson(fault)}};
    if (!detail.isEmpty()) o.insert("detail", detail);
    return o;
  });
}

}  // namespace vantor::api
