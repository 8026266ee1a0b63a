#pragma once
// One connection of the emulator's server as a link the faults act on (link.h): what
// they ask of it goes to the connection, what they keep for it to its LinkState.
#include <optional>

#include "faults/channel_faults.h"
#include "faults/kind.h"

namespace vantor::faults {

class ChannelFaults::Connection final : public Link {
 public:
  Connection(ChannelFaults& faults, net::TSimpleTCPClient& connection, int channel);

  net::TSimpleTCPClient& connection() const { return connection_; }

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
  net::TSimpleTCPClient& connection_;
  int channel_;
};

template <class Act>
const Fault* ChannelFaults::FirstActing(Connection& link, std::optional<Toward> toward, Act act) {
  for (const Fault& f : registry_.faults()) {
    if (!Applies(f, link.channel(), link.connection())) continue;
    const Kind& kind = KindOf(f.kind);
    if (toward && !kind.ActsToward(f, *toward)) continue;
    if (act(f, kind)) return &f;
  }
  return nullptr;
}

}  // namespace vantor::faults
