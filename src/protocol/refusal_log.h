#pragma once
// The log lines of connections refused at once (past a connection cap, or with no
// descriptor left): the first of a run is said with the peer's address; those that
// follow within a second are counted and said in one line when the next comes after
// that second, so a flood of thousands of connections costs a line a second, not one
// each. Pure: the time comes in.
#include <cstdint>
#include <optional>
#include <string>

namespace vantor::protocol {

class RefusalLog {
 public:
  // A connection from host:port on channel `channel` was refused because `why`; nowMs
  // is a clock that never goes back. The line to log, when one is due.
  std::optional<std::string> Refused(int channel, const std::string& host, std::uint16_t port, const std::string& why,
                                     std::int64_t nowMs);
  std::uint64_t total() const { return total_; }

 private:
  std::int64_t lastLineMs_ = 0;
  bool said_ = false;
  std::uint64_t unsaid_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace vantor::protocol
