#pragma once
// The emulator's fan-out of traffic and forecourt events. Every front that wants to watch
// (the control API's event stream, a traffic view, fault injection) subscribes here
// rather than to a protocol server: the hub outlives every server, is attached to each
// new one after a recreation, and hands each event to its subscribers in subscription
// order, on the one thread, as it happens.
//
// The hub sets itself as the server's observer only while it has subscribers, so with
// nobody watching a frame costs the server one null-pointer test and nothing more.
#include <vector>

#include "wire/traffic_observer.h"

namespace vantor::protocol {
class TProtocolServer;
}

namespace vantor::emulator {

class EventHub final : public wire::TrafficObserver {
 public:
  EventHub() = default;
  ~EventHub() override;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Adds a subscriber (once; not owned) or removes it. Either may be called from inside
  // an event: a subscriber removed then gets no further events, one added gets the next.
  void Subscribe(wire::TrafficObserver* subscriber);
  void Unsubscribe(wire::TrafficObserver* subscriber);
  bool HasSubscribers() const { return !subscribers_.empty(); }

  // The current server (null when there is none); the emulator calls this whenever it
  // creates or destroys one.
  void Attach(protocol::TProtocolServer* server);

  void OnFrame(int channel, const net::TSimpleTCPClient* client, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override;
  void OnClient(int channel, const net::TSimpleTCPClient& client, bool connected) override;
  void OnStatusBroadcast(int fp) override;
  void OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) override;

 private:
  void UpdateServerObserver();
  template <class Fn>
  void Each(Fn&& fn);

  std::vector<wire::TrafficObserver*> subscribers_;
  protocol::TProtocolServer* server_ = nullptr;
};

}  // namespace vantor::emulator
