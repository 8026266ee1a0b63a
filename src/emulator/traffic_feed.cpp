/*
 * Copies each frame event of the hub into a self-contained TrafficFrame and hands it to a sink,
 * within the hub's own call. A feed is a function that subscribes a sink and returns the function
 * that ends that subscription. The hub is given a bare pointer, so the returned function is what
 * keeps the subscriber alive.
 */
#include "emulator/traffic_feed.h"

#include <memory>

#include "emulator/event_hub.h"
#include "wire/peer.h"

namespace vantor::emulator {
namespace {

class FrameSubscriber final : public wire::TrafficObserver {
 public:
  FrameSubscriber(EventHub& hub, inspector::TrafficSink sink) : hub_(hub), sink_(std::move(sink)) {}

  void OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override {
    inspector::TrafficFrame f;
    f.time = std::chrono::system_clock::now();
    f.channel = channel;
    // A frame sent to no one peer went to every peer of the channel.
    f.direction = !peer                                   ? inspector::Direction::Broadcast
                  : dir == wire::FrameDirection::Received ? inspector::Direction::Received
                                                          : inspector::Direction::Sent;
    if (peer) f.client = peer->address();
    f.bytes.assign(frame.begin(), frame.end());
    f.decoded = hub_.Decoded();
    sink_(std::move(f));
  }
  void OnClient(int, const wire::Peer&, bool) override {}
  void OnStatusBroadcast(int) override {}
  void OnSale(int, std::uint16_t, std::int32_t, std::int32_t) override {}

 private:
  EventHub& hub_;
  inspector::TrafficSink sink_;
};

}  // namespace

inspector::TrafficFeed TrafficFeedOf(EventHub& hub) {
  return [&hub](inspector::TrafficSink sink) -> inspector::TrafficUnsubscribe {
    // Shared ownership lets the returned function be copied, as std::function requires. It must be
    // called before its last copy goes, because the hub would still hold the pointer.
    auto subscriber = std::make_shared<FrameSubscriber>(hub, std::move(sink));
    hub.Subscribe(subscriber.get());
    return [&hub, subscriber] { hub.Unsubscribe(subscriber.get()); };
  };
}

}  // namespace vantor::emulator
