#pragma once
// One connection of the emulator's server as a link the faults act on (link.h): what
// they ask of it goes to the connection, what they keep for it to its LinkState.
#include <array>
#include <optional>

#include "faults/channel_faults.h"
#include "faults/kind.h"

namespace vantor::faults {

class ChannelFaults::Connection final : public Link {
 public:
  Connection(ChannelFaults& faults, wire::Peer& connection, int channel);

  wire::Peer& connection() const { return connection_; }

  int channel() const override { return channel_; }
  QString Who() const override;
  std::string Client() const override;
  FaultRegistry& registry() const override { return faults_.registry_; }
  void Report(const Fault& fault, const QString& what, std::span<const std::uint8_t> frame = {}) override;
  bool Holding() const override;
  long long& Tally(const Fault& fault) override;
  void ForgetTally(const Fault& fault) override;
  void PauseReading(bool pause) override;
  void Close() override;
  void Reset() override;
  void CloseOrderly() override;
  void CloseOnceSent() override;

 private:
  ChannelFaults& faults_;
  wire::Peer& connection_;
  int channel_;
};

// The faults that apply to a link at one moment (listed, switched on, on its channel and
// client; a point fault on every link), with their kinds, in the order they were added:
// looked up once for all the stages a frame or a connection goes through.
struct ChannelFaults::Applying {
  struct Entry {
    const Fault* fault;
    const Kind* kind;
  };
  std::array<Entry, kMaxActiveFaults> faults;  // the first `size` of them
  std::size_t size = 0;

  // Those that act on frames going `toward` (or all, without), in order, until `act`
  // says one acted: that one, or null.
  template <class Act>
  const Fault* First(std::optional<Toward> toward, Act act) const {
    for (std::size_t i = 0; i < size; ++i) {
      const auto& [fault, kind] = faults[i];
      if (toward && !kind->ActsToward(*fault, *toward)) continue;
      if (act(*fault, *kind)) return fault;
    }
    return nullptr;
  }
};

}  // namespace vantor::faults
