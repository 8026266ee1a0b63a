#pragma once
// The journal: the latest entries, in order, each with a number (`seq`) that only grows.
// It is bounded twice: at most `capacity` entries and at most `maxBytes` bytes of frames
// and fields (a POS may send frames of 128 KiB); past either bound the oldest entries go
// first. Forgetting every entry (Clear) keeps the numbering going.
#include <cstdint>
#include <string>
#include <string_view>
#include <set>

#include "journal/entry.h"
#include "journal/entry_ring.h"
#include "common/limits.h"

namespace vantor::journal {

inline constexpr std::size_t kDefaultCapacity = 100000;
inline constexpr std::size_t kMaxCapacity = limits::kJournalSize.Max<std::size_t>();
// The frames' bytes kept: as many as `capacity` entries of frames up to kBytesPerEntry
// bytes take (a POS's requests, replies and broadcasts are 20 to 70 bytes), and never less
// than kMinBytes. A journal of longer frames keeps fewer entries than its capacity.
inline constexpr std::size_t kBytesPerEntry = 64;
inline constexpr std::size_t kMinBytes = 16u << 20;
constexpr std::size_t BytesFor(std::size_t capacity) {
  return capacity * kBytesPerEntry > kMinBytes ? capacity * kBytesPerEntry : kMinBytes;
}

class Journal {
 public:
  explicit Journal(std::size_t capacity = kDefaultCapacity) : Journal(capacity, BytesFor(capacity)) {}
  Journal(std::size_t capacity, std::size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes), entries_(capacity) {}

  // Off: a capacity of 0 keeps nothing.
  bool on() const { return capacity_ > 0; }
  std::size_t capacity() const { return capacity_; }

  // Adds an entry under the next seq and returns that seq (0 when the journal is off).
  std::uint64_t Append(Entry e, std::string_view name);
  // Forgets every entry; the numbering goes on.
  void Clear();
  // How often the entries were forgotten: a reader that sums them up starts again.
  std::uint64_t clears() const { return clears_; }

  // The seq the next entry will get.
  std::uint64_t next() const { return next_; }
  // The seq of the oldest entry kept (next() when there is none).
  std::uint64_t oldest() const { return entries_.empty() ? next_ : entries_.front().seq; }
  // Whether entries before `since` have been dropped or forgotten, so that a reader asking
  // from there has missed some.
  bool Lost(std::uint64_t since) const { return since < kept_; }
  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

  // The index of the first entry with a seq at or after `since`, and the entry at an index.
  std::size_t IndexOf(std::uint64_t since) const;
  const Entry& at(std::size_t index) const { return entries_[index]; }
  const Entry& back() const { return entries_.back(); }

 private:
  void DropOldest();

  std::size_t capacity_;
  std::size_t maxBytes_;
  EntryRing<Entry> entries_;
  std::set<std::string, std::less<>> names_;  // every name an entry has had
  std::size_t bytes_ = 0;
  std::uint64_t next_ = 1;
  std::uint64_t kept_ = 1;  // entries below this seq are gone
  std::uint64_t clears_ = 0;
};

}  // namespace vantor::journal
