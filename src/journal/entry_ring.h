#pragma once
// The journal's store: a ring of at most `capacity` entries, oldest first, kept in chunks
// of memory that are mapped with their pages already present.
//
// The journal grows by two entries for every request a POS makes. Taken from the heap one
// by one, that growth touches a fresh page every few dozen requests, and on a virtual
// machine the page fault that follows costs a POS's request tens of microseconds (as much
// as the whole round trip). A chunk mapped with MAP_POPULATE has its pages made in one
// system call, about ten times cheaper a page, and once a chunk exists its slots are used
// again and again as the ring turns.
#include <sys/mman.h>

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vantor::journal {

template <class T>
class EntryRing {
 public:
  static constexpr std::size_t kChunk = 2048;  // slots of a chunk

  explicit EntryRing(std::size_t capacity) : capacity_(capacity) {}
  ~EntryRing() { clear(); }
  EntryRing(const EntryRing&) = delete;
  EntryRing& operator=(const EntryRing&) = delete;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ == capacity_; }

  // Adds at the end; the caller makes room first (full() false).
  void push_back(T&& value) {
    const std::size_t slot = Physical(size_);
    T* p = Slot(slot);
    if (!p) p = Make(slot);
    new (p) T(std::move(value));
    ++size_;
  }
  void pop_front() {
    std::destroy_at(Slot(head_));
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    --size_;
  }
  // The i-th entry from the oldest.
  T& operator[](std::size_t i) { return *Slot(Physical(i)); }
  const T& operator[](std::size_t i) const { return *Slot(Physical(i)); }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size_ - 1]; }

  // Destroys every entry and gives every chunk back.
  void clear() {
    while (size_) pop_front();
    for (Chunk& c : chunks_) c.reset();
    chunks_.clear();
    head_ = 0;
  }

 private:
  // A chunk's memory: mapped (pages present) or, where mapping fails, from the heap.
  struct Unmap {
    std::size_t bytes = 0;
    bool mapped = false;
    void operator()(T* p) const {
      if (mapped)
        munmap(p, bytes);
      else
        ::operator delete (p, std::align_val_t{alignof(T)});
    }
  };
  using Chunk = std::unique_ptr<T, Unmap>;

  std::size_t Physical(std::size_t i) const {
    const std::size_t s = head_ + i;
    return s >= capacity_ ? s - capacity_ : s;
  }
  T* Slot(std::size_t slot) const {
    const std::size_t c = slot / kChunk;
    return c < chunks_.size() && chunks_[c] ? chunks_[c].get() + slot % kChunk : nullptr;
  }
  T* Make(std::size_t slot) {
    const std::size_t c = slot / kChunk;
    if (chunks_.size() <= c) chunks_.resize(c + 1);
    const std::size_t slots = std::min(kChunk, capacity_ - c * kChunk);
    const std::size_t bytes = slots * sizeof(T);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED)
      chunks_[c] = Chunk(static_cast<T*>(p), Unmap{bytes, true});
    else
      chunks_[c] = Chunk(static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)})), Unmap{bytes, false});
    return chunks_[c].get() + slot % kChunk;
  }

  std::size_t capacity_;
  std::size_t head_ = 0;  // slot of the oldest entry
  std::size_t size_ = 0;
  std::vector<Chunk> chunks_;
};

}  // namespace vantor::journal
