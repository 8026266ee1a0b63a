#include "emulator/traffic_feed.h"

#include <memory>

#include "net/simple_tcp.h"
#include "emulator/event_hub.h"

namespace vantor::emulator {
namespace {

class FrameSubscriber final : public wire::TrafficObserver {
 public:
  FrameSubscriber(EventHub& hub, inspector::TrafficSink sink) : hub_(hub), sink_(std::move(sink)) {}

  void OnFrame(int channel, const net::TSimpleTCPClient* client, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override {
    inspector::TrafficFrame f;
    f.time = std::chrono::system_clock::now();
    f.channel = channel;
    // A frame sent to no one client went to every client of the channel.
    f.direction = !client                                 ? inspector::Direction::Broadcast
                  : dir == wire::FrameDirection::Received ? inspector::Direction::Received
                                                          : inspector::Direction::Sent;
    if (client) f.client = client->GetHost() + ":" + std::to_string(client->PeerPort());
    f.bytes.assign(frame.begin(), frame.end());
    f.decoded = hub_.Decoded();
    sink_(std::move(f));
  }
  void OnClient(int, const net::TSimpleTCPClient&, bool) override {}
  void OnStatusBroadcast(int) override {}
  void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}

 private:
  EventHub& hub_;
  inspector::TrafficSink sink_;
};

}  // namespace

inspector::TrafficFeed TrafficFeedOf(EventHub& hub) {
  return [&hub](inspector::TrafficSink sink) -> inspector::TrafficUnsubscribe {
    auto subscriber = std::make_shared<FrameSubscriber>(hub, std::move(sink));
    hub.Subscribe(subscriber.get());
    return [&hub, subscriber] { hub.Unsubscribe(subscriber.get()); };
  };
}

}  // namespace vantor::emulator
