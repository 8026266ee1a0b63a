/*
 * Gathers threaded writes in open_ and submits them as one batch; calls that need the writer
 * sooner commit first, which preserves order.
 */
#include "forecourt/state_writes.h"

#include <iterator>

namespace vantor::forecourt {

StateWrites::StateWrites(bool threaded, std::function<void(const WriterReport&)> onReport)
    : writer_(threaded, std::move(onReport)) {}

StateWrites::~StateWrites() { Commit(); }

std::uint64_t StateWrites::Add(std::vector<FileWrite> writes) {
  if (!writer_.threaded()) return writer_.Submit(std::move(writes));
  open_.insert(open_.end(), std::make_move_iterator(writes.begin()), std::make_move_iterator(writes.end()));
  commit_.Arm();
  // With 4 batches submitted, each Add until the next Commit returns 5, the number that batch will
  // get.
  return writer_.submitted() + 1;
}

void StateWrites::Commit() {
  if (open_.empty()) return;
  std::vector<FileWrite> batch;
  batch.swap(open_);
  writer_.Submit(std::move(batch));
}

void StateWrites::Retry() {
  Commit();
  writer_.Retry();
}

void StateWrites::Drain() {
  Commit();
  writer_.Drain();
}

std::string StateWrites::WriteNow(std::vector<FileWrite> batch) {
  Commit();
  return writer_.WriteNow(std::move(batch));
}

// Waiting batches, this turn's included, get their attempt before anything left is dropped.
void StateWrites::DropWaiting() {
  Commit();
  writer_.Drain();
  writer_.DropWaiting();
}

}  // namespace vantor::forecourt
