#pragma once
// Shared pieces of the fuzz targets: the Qt application they need for sockets and
// timers, a scratch data folder, a reader that takes fields from the fuzz input, the
// request frames the targets and the seed writer build, and a POS without a link.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/types.h"
#include "wire/peer.h"

namespace vantor::fuzz {

// Creates the process's QCoreApplication once (sockets and timers need it) and sends
// every error that reaches the application's uncaught-error handler to nowhere: those
// are handled errors, not findings.
void InitProcess();

// A scratch folder under the temporary folder ($TMPDIR), removed at exit. Every call
// makes a new one.
std::filesystem::path ScratchFolder(const std::string& name);

// Replaces a file, or removes it when `present` is false. A folder of that name is
// removed first.
void PutFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, bool present = true);

// Makes `path` a folder (a file of that name is removed first): opening it as a file
// then works but reading it fails.
void PutFolder(const std::filesystem::path& path);

// Takes fields from the front of a fuzz input; past the end every field reads 0.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  std::size_t remaining() const { return data_.size() - pos_; }
  std::uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint16_t Word() {
    const std::uint16_t lo = Byte();
    return static_cast<std::uint16_t>(lo | (Byte() << 8));
  }
  // The next n bytes (fewer at the end of the input).
  std::span<const std::uint8_t> Take(std::size_t n) {
    n = std::min(n, remaining());
    const auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Take(remaining()); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// The frame of a request body.
TData Frame(const TData& body);

// A POS without a link whose reads a target hands to the server's receive path: the
// server handles them as any POS's of its channel, and its replies go nowhere.
class LoosePos final : public wire::Peer {
  Q_OBJECT

 public:
  explicit LoosePos(int channel) : Peer(channel, "127.0.0.1", 0) {}
  void Send(std::span<const std::uint8_t>) override {}
};

}  // namespace vantor::fuzz
