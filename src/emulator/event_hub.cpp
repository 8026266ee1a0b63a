/*
 * Takes the attached server's events and passes them on to the subscribers, decoding a frame when
 * one of them asks. Subscribe, Unsubscribe and Attach end in UpdateServerObserver, which decides
 * whether the server reports here. An event then runs through Each, over a snapshot of the list.
 * OnFrame also sets up the state of the current frame, which Decoded() reads during that call and
 * fills from a small cache or a fresh decode.
 */
#include "emulator/event_hub.h"

#include <algorithm>
#include <array>
#include <span>

#include "protocol/protocol_server.h"

namespace vantor::emulator {

EventHub::~EventHub() {
  if (server_) server_->SetObserver(nullptr);
}

void EventHub::Subscribe(wire::TrafficObserver* subscriber) {
  if (!subscriber || std::find(subscribers_.begin(), subscribers_.end(), subscriber) != subscribers_.end()) return;
  subscribers_.push_back(subscriber);
  UpdateServerObserver();
}

void EventHub::Unsubscribe(wire::TrafficObserver* subscriber) {
  std::erase(subscribers_, subscriber);
  UpdateServerObserver();
}

// The previous server is still called here, so it must be alive: detach it before destroying it.
void EventHub::Attach(protocol::TProtocolServer* server) {
  if (server_ && server_ != server) server_->SetObserver(nullptr);
  server_ = server;
  UpdateServerObserver();
}

void EventHub::UpdateServerObserver() {
  if (server_) server_->SetObserver(subscribers_.empty() ? nullptr : this);
}

template <class Fn>
void EventHub::Each(Fn&& fn) {
  // A copy: a subscriber may subscribe or unsubscribe others (or itself) meanwhile. The
  // few subscribers there are (the test bench, a Traffic window, the event stream) are
  // copied onto the stack, so that handing a frame on takes no allocation.
  constexpr std::size_t kOnStack = 8;
  std::array<wire::TrafficObserver*, kOnStack> onStack{};
  std::vector<wire::TrafficObserver*> onHeap;
  std::span<wire::TrafficObserver* const> now;
  if (subscribers_.size() <= kOnStack) {
    std::copy(subscribers_.begin(), subscribers_.end(), onStack.begin());
    now = std::span(onStack.data(), subscribers_.size());
  } else {
    onHeap = subscribers_;
    now = onHeap;
  }
  // The snapshot may hold a subscriber that an earlier one removed and destroyed during this
  // event, so its address is looked up in the live list before it is called.
  for (wire::TrafficObserver* s : now)
    if (std::find(subscribers_.begin(), subscribers_.end(), s) != subscribers_.end()) fn(*s);
}

void EventHub::OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
                       std::span<const std::uint8_t> frame) {
  // A subscriber may cause another frame meanwhile: the outer one is handed on after it.
  const auto outerFrame = frame_;
  const bool outerIn = inFrame_;
  auto outerDecoded = std::move(decoded_);
  const Stamp outerStamp = stamp_;
  // Only a view of the caller's bytes, which is why Decoded() refuses to work once the call is
  // over.
  frame_ = frame;
  inFrame_ = true;
  decoded_.reset();
  stamp_ = {};
  Each([&](wire::TrafficObserver& s) { s.OnFrame(channel, peer, dir, frame); });
  // If frame B arrived while A was being handed out, the subscribers still waiting for A find A's
  // bytes, record and stamp again.
  frame_ = outerFrame;
  inFrame_ = outerIn;
  decoded_ = std::move(outerDecoded);
  stamp_ = outerStamp;
}

std::shared_ptr<const wire::DecodedFrame> EventHub::Decoded() {
  if (!inFrame_) return nullptr;
  if (decoded_) return decoded_;
  const wire::DecimalPlaces dp = decimals_ ? decimals_() : wire::DecimalPlaces{};
  // Testing the record first keeps an unused slot from matching an empty frame.
  const auto same = [&](const Recent& r) {
    return r.decoded && r.decimals.price == dp.price && r.decimals.volume == dp.volume &&
           r.decimals.amount == dp.amount && std::equal(r.bytes.begin(), r.bytes.end(), frame_.begin(), frame_.end());
  };
  if (const auto it = std::find_if(recent_.begin(), recent_.end(), same); it != recent_.end()) {
    decoded_ = it->decoded;
    return decoded_;
  }
  decoded_ = std::make_shared<const wire::DecodedFrame>(wire::DecodeFrame(frame_, dp, wire::Summary::Left));
  if (frame_.size() > kRecentFrameBytes) return decoded_;  // long frames are rare; they are not kept
  Recent& slot = recent_[nextRecent_];
  // After slot 15 comes slot 0, so the oldest entry is overwritten; a cache hit does not renew an
  // entry.
  nextRecent_ = (nextRecent_ + 1) % kRecentFrames;
  slot.bytes.assign(frame_.begin(), frame_.end());
  slot.decimals = dp;
  slot.decoded = decoded_;
  return decoded_;
}

void EventHub::OnClient(int channel, const wire::Peer& peer, bool connected) {
  Each([&](wire::TrafficObserver& s) { s.OnClient(channel, peer, connected); });
}

void EventHub::OnStatusBroadcast(int fp) {
  Each([&](wire::TrafficObserver& s) { s.OnStatusBroadcast(fp); });
}

void EventHub::OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) {
  Each([&](wire::TrafficObserver& s) { s.OnSale(fp, trans, volume, money); });
}

}  // namespace vantor::emulator
