#pragma once
// One entry of the test bench's journal: a frame that passed a POS channel (received from
// a POS, sent to one, or broadcast), a fault that acted, or a finding of the checks.
//
// An entry keeps what it needs to be shown again and no more: the frame's bytes as they
// were on the wire and the decimal places they were written with, so that its fields are
// decoded again only when someone asks for them. Its name and point are kept, decoded once
// as the frame passed, because every query and wait looks at them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "matching/match.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::journal {

// Where an entry came from: "rx", "tx", "fault", "check" (the direction a match names).
using matching::Dir;
using matching::DirName;
using matching::ParseDir;

// An entry's bytes: kept inside the entry up to kInline bytes (a POS's requests and most
// replies), on the heap beyond, so that recording a frame takes no allocation of its own.
class EntryBytes {
 public:
  static constexpr std::size_t kInline = 46;

  EntryBytes() = default;
  EntryBytes(EntryBytes&& o) noexcept;
  EntryBytes& operator=(EntryBytes&& o) noexcept;
  EntryBytes(const EntryBytes&) = delete;
  EntryBytes& operator=(const EntryBytes&) = delete;

  void assign(std::string_view bytes);
  const char* data() const { return heap_ ? heap_.get() : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }

 private:
  std::uint32_t size_ = 0;
  char inline_[kInline] = {};
  std::unique_ptr<char[]> heap_;
};

struct Entry {
  std::uint64_t seq = 0;
  std::int64_t timeMs = 0;  // ms since the epoch
  Dir dir = Dir::Rx;
  std::uint8_t channel = 0;  // 1, 2 or 5; 0 for none
  std::int16_t fp = -1;      // the fuelling point the entry names (0: all); -1 for none
  // Decimal places of the frame's volumes, amounts and prices.
  std::uint8_t dpPrice = 3, dpVolume = 2, dpAmount = 2;
  std::string client;                 // "address:port"; empty for none (a broadcast)
  const std::string* name = nullptr;  // interned by the journal
  // A frame: its bytes, SOH to ETX. A fault or a finding: its fields as a JSON array of
  // {"name", "kind", "value"} objects, the form a frame's decoded fields have.
  EntryBytes data;

  bool frame() const { return dir == Dir::Rx || dir == Dir::Tx; }
  bool broadcast() const { return dir == Dir::Tx && client.empty(); }
  const std::string& Name() const;
  wire::DecimalPlaces decimals() const { return {dpPrice, dpVolume, dpAmount}; }
};

// The fields of an entry as the JSON array the frame event has: decoded from its bytes for
// a frame, as kept for the others.
void AppendFieldsJson(std::string& out, const Entry& e);

// The entry as a JSON object: seq, time (ISO 8601 UTC with milliseconds), channel, client
// (null for none), dir, broadcast, name, fp (null for none), fields and hex (the frame's
// bytes in upper-case hex; null for a fault or a finding).
void AppendEntryJson(std::string& out, const Entry& e);

// Entries as a JSON array of entry objects.
void AppendEntriesJson(std::string& out, const std::vector<const Entry*>& entries);

// "2026-12-15T21:57:13.123Z".
std::string IsoTime(std::int64_t timeMs);

}  // namespace vantor::journal
