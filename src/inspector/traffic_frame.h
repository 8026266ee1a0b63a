#pragma once
// One frame as it passed the protocol server, for the live traffic view: when, on which
// channel, to or from whom, which way, and its bytes exactly as on the wire.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/types.h"
#include "inspector/traffic_log.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::inspector {

struct TrafficFrame {
  std::chrono::system_clock::time_point time;
  int channel = 0;     // 1, 2 or 5
  std::string client;  // "address:port" of the POS; empty for a broadcast
  Direction direction = Direction::Received;
  TData bytes;  // SOH to ETX
  // The frame decoded where it came from, shared with the other watchers; null when it
  // was not (the view decodes it itself when it needs to).
  std::shared_ptr<const wire::DecodedFrame> decoded = nullptr;
};

// Receives every frame while subscribed; the frame is the sink's to keep.
using TrafficSink = std::function<void(TrafficFrame)>;
// Stops a subscription.
using TrafficUnsubscribe = std::function<void()>;
// Where the frames come from: subscribing starts the delivery to the sink, and the
// function it returns ends it. A view subscribes only while it is open, so that nobody
// pays for frames nobody looks at.
using TrafficFeed = std::function<TrafficUnsubscribe(TrafficSink)>;

}  // namespace vantor::inspector
