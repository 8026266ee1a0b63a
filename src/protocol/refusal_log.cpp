#include "protocol/refusal_log.h"

namespace vantor::protocol {
namespace {

constexpr std::int64_t kLineEveryMs = 1000;

}  // namespace

std::optional<std::string> RefusalLog::Refused(int channel, const std::string& host, std::uint16_t port,
                                               const std::string& why, std::int64_t nowMs) {
  ++total_;
  if (said_ && nowMs - lastLineMs_ < kLineEveryMs) {
    ++unsaid_;
    return std::nullopt;
  }
  std::string line =
      "APC" + std::to_string(channel) + ": connection from " + host + ":" + std::to_string(port) + " refused: " + why;
  if (unsaid_ > 0) line += " (and " + std::to_string(unsaid_) + " more refused since the last such line)";
  said_ = true;
  unsaid_ = 0;
  lastLineMs_ = nowMs;
  return line;
}

}  // namespace vantor::protocol
