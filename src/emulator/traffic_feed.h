#pragma once
// The emulator's event hub as a feed of frames for a traffic view: subscribing puts a
// subscriber on the hub that turns every frame event into a TrafficFrame (time, channel,
// client "address:port", direction, bytes); unsubscribing takes it off again, and with
// no subscriber left the server stops reporting frames at all.
#include "inspector/traffic_frame.h"

namespace vantor::emulator {

class EventHub;

// The hub must outlive every subscription made through the feed.
inspector::TrafficFeed TrafficFeedOf(EventHub& hub);

}  // namespace vantor::emulator
