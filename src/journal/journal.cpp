#include "journal/journal.h"

namespace vantor::journal {

std::uint64_t Journal::Append(Entry e, std::string_view name) {
  if (capacity_ == 0) return 0;
  e.seq = next_++;
  // Found without making a string: the names are few and come again and again.
  auto known = names_.find(name);
  if (known == names_.end()) known = names_.emplace(name).first;
  e.name = &*known;
  bytes_ += e.data.size();
  if (entries_.full()) DropOldest();
  entries_.push_back(std::move(e));
  while (bytes_ > maxBytes_ && entries_.size() > 1) DropOldest();
  return entries_.back().seq;
}

void Journal::DropOldest() {
  bytes_ -= entries_.front().data.size();
  kept_ = entries_.front().seq + 1;
  entries_.pop_front();
}

void Journal::Clear() {
  // The ring's chunks go back too: a cleared journal holds no memory of its entries.
  entries_.clear();
  bytes_ = 0;
  kept_ = next_;
  ++clears_;
}

std::size_t Journal::IndexOf(std::uint64_t since) const {
  // Entries are numbered without gaps, so the index follows from the oldest's seq.
  const std::uint64_t first = oldest();
  if (since <= first) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(since - first, entries_.size()));
}

}  // namespace vantor::journal
