#pragma once
// The emulator's fan-out of traffic and forecourt events. Every front that wants to watch
// (the control API's event stream, a traffic view, fault injection) subscribes here
// rather than to a protocol server: the hub outlives every server, is attached to each
// new one after a recreation, and hands each event to its subscribers in subscription
// order, on the one thread, as it happens.
//
// A subscriber is called inside the handling of the frame (or broadcast, or sale) it hears
// of, so it only records or buffers. Whatever reacts to it (answers a client, sends to a
// listener, runs a step, changes the forecourt) is handed to vantor::Later
// (common/later.h) and runs once that handling is over: nothing re-enters a frame.
//
// The hub sets itself as the server's observer only while it has subscribers, so with
// nobody watching a frame costs the server one null-pointer test and nothing more.
//
// A frame is decoded at most once, however many subscribers want it decoded (the journal,
// the event stream, the Traffic window): the first to ask for Decoded() pays, the others
// share the record, and a frame nobody asks about is never decoded. Most of a POS's
// traffic repeats byte for byte (status polls and their replies, heartbeats), so the
// records of the last few distinct frames are kept and handed out again for the same
// bytes and decimal places: a decoded record depends on nothing else.
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "wire/decoder/frame_decoder.h"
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

  // The decimal places frames are decoded with (the configuration in force).
  void SetDecimals(std::function<wire::DecimalPlaces()> decimals) { decimals_ = std::move(decimals); }
  // Where the frame being handed out was recorded (its journal entry and time); set by the
  // journal, which hears of each frame first, and read by the watchers after it. Zero
  // while nobody recorded it (no journal).
  struct Stamp {
    std::uint64_t seq = 0;
    std::int64_t timeMs = 0;
  };
  void SetStamp(Stamp stamp) { stamp_ = stamp; }
  Stamp stamp() const { return stamp_; }
  // The frame being handed out, decoded (without its summary: wire::SummaryOf writes it for
  // whoever shows it); only valid inside OnFrame (null outside).
  std::shared_ptr<const wire::DecodedFrame> Decoded();

  void OnFrame(int channel, const wire::Peer* peer, wire::FrameDirection dir,
               std::span<const std::uint8_t> frame) override;
  void OnClient(int channel, const wire::Peer& peer, bool connected) override;
  void OnStatusBroadcast(int fp) override;
  void OnSale(int fp, std::uint16_t trans, std::int32_t volume, std::int32_t money) override;

 private:
  void UpdateServerObserver();
  template <class Fn>
  void Each(Fn&& fn);

  std::vector<wire::TrafficObserver*> subscribers_;
  std::function<wire::DecimalPlaces()> decimals_;
  std::span<const std::uint8_t> frame_;  // the frame being handed out
  bool inFrame_ = false;
  std::shared_ptr<const wire::DecodedFrame> decoded_;
  // The last distinct frames decoded, replaced in turn.
  struct Recent {
    std::vector<std::uint8_t> bytes;
    wire::DecimalPlaces decimals;
    std::shared_ptr<const wire::DecodedFrame> decoded;
  };
  static constexpr std::size_t kRecentFrames = 16;
  static constexpr std::size_t kRecentFrameBytes = 512;
  std::array<Recent, kRecentFrames> recent_;
  std::size_t nextRecent_ = 0;
  Stamp stamp_;
  protocol::TProtocolServer* server_ = nullptr;
};

}  // namespace vantor::emulator
