/*
 * Writes numbered batches of file changes in order, either on its own thread or directly in the
 * caller. Submit queues a batch and Retry starts a pass, which first tries the writes set aside by
 * earlier failures and then the queue. A failed replaceable write is set aside and the batch goes
 * on; any other failure stops the queue at that write. The mutex guards what the thread shares
 * with the caller, and file writes run outside it. Results travel back as a WriterReport through
 * Deliver and Tell.
 */
#include "common/state_writer.h"

#include <QMetaObject>
#include <algorithm>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/uncaught.h"

namespace vantor {
namespace {

// Does one write; throws EInOutError when it cannot.
void Write(const FileWrite& w) {
  switch (w.kind) {
    case FileWrite::Kind::Whole:
      WriteFileAtomically(w.path, w.bytes, w.durable);
      // Syncing a file need not make its folder entry durable, so the folder is synced too, after
      // the write.
      if (w.durable) SyncFolderOf(w.path);
      return;
    case FileWrite::Kind::InPlace: WriteFileAt(w.path, w.offset, w.bytes, w.durable); return;
    case FileWrite::Kind::Flush:
      SyncFile(w.path);
      SyncFolderOf(w.path);
      return;
  }
}

std::string NameOf(const FileWrite& w) { return w.path.filename().string(); }

}  // namespace

// With replaceable set, a newer whole write of the same path may take this one's place, and a
// failure sets it aside instead of stopping the queue.
FileWrite FileWrite::Whole(std::filesystem::path path, std::vector<std::uint8_t> bytes, bool durable,
                           bool replaceable) {
  FileWrite w;
  w.kind = Kind::Whole;
  w.path = std::move(path);
  w.bytes = std::move(bytes);
  w.durable = durable;
  w.replaceable = replaceable;
  return w;
}

FileWrite FileWrite::InPlace(std::filesystem::path path, std::uint64_t offset, std::vector<std::uint8_t> bytes,
                             bool durable) {
  FileWrite w;
  w.kind = Kind::InPlace;
  w.path = std::move(path);
  w.offset = offset;
  w.bytes = std::move(bytes);
  w.durable = durable;
  return w;
}

FileWrite FileWrite::Flush(std::filesystem::path path) {
  FileWrite w;
  w.kind = Kind::Flush;
  w.path = std::move(path);
  return w;
}

StateWriter::StateWriter(bool threaded, std::function<void(const WriterReport&)> onReport)
    : threaded_(threaded), onReport_(std::move(onReport)) {
  if (threaded_) thread_ = std::thread([this] { Run(); });
}

StateWriter::~StateWriter() {
  if (!threaded_) {
    // What waits after a failure gets a last try.
    WriterReport report;
    WriteAside(report);
    WriteBatches(queue_, report);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    retry_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

std::uint64_t StateWriter::Submit(std::vector<FileWrite> batch) {
  const std::uint64_t number = next_++;
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Batch{number, std::move(batch), 0});
  }
  // What waits after a failure is tried again with it, in order.
  if (threaded_ || !paused_) Retry();
  return number;
}

void StateWriter::Retry() {
  if (threaded_) {
    {
      const std::lock_guard lock(mutex_);
      retry_ = true;
    }
    wake_.notify_one();
    return;
  }
  if (!paused_) WriteHere();
}

void StateWriter::WriteHere() {
  WriterReport report;
  // Read before writing, because finished batches leave the queue.
  report.tried = queue_.empty() ? 0 : queue_.back().number;
  WriteAside(report);
  stoppedByFailure_ = !WriteBatches(queue_, report);
  report.stopped = stoppedByFailure_ && !queue_.empty() ? queue_.front().number : 0;
  Tell(report);
}

// Overrides a pause. Without a thread, Submit has already tried the batch unless paused, so just
// the held work is left to write.
void StateWriter::Drain() {
  if (!threaded_) {
    if (paused_ && !queue_.empty() && !stoppedByFailure_) WriteHere();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    draining_ = true;
    wake_.notify_one();
    // Done when the thread has nothing in hand and nothing it could write waits.
    idle_.wait(lock, [this] { return !busy_ && !retry_ && (queue_.empty() || stoppedByFailure_); });
    draining_ = false;
  }
  Deliver();
}

// Tell records a failure of the watched number, which is the one Submit is about to give out.
// Drain then brings the report back before this reads it. An empty result means written; a batch
// that is done but had a write set aside still returns that failure.
std::string StateWriter::WriteNow(std::vector<FileWrite> batch) {
  watched_ = next_;
  watchedFailure_.clear();
  const std::uint64_t number = Submit(std::move(batch));
  Drain();
  watched_ = 0;
  if (toldDone_ >= number) return watchedFailure_;
  // Not written: it goes (a write of it may have been done), and says what stops it.
  const std::lock_guard lock(mutex_);
  queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [&](const Batch& b) { return b.number == number; }),
               queue_.end());
  if (queue_.empty()) stoppedByFailure_ = false;
  // If batch 7 is stuck, batch 8 is never reached and has no failure of its own, so the reason
  // given is the last failure told.
  return watchedFailure_.empty() ? std::string("an earlier write waits: ") + lastFailure_ : watchedFailure_;
}

void StateWriter::DropWaiting() {
  const std::lock_guard lock(mutex_);
  queue_.clear();
  aside_.clear();
  stoppedByFailure_ = false;
}

void StateWriter::Pause(bool paused) {
  {
    const std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  if (!paused) Retry();
}

// Keeps at most one waiting write per path, the latest; a null w just removes the entry.
void StateWriter::SetAside(const std::filesystem::path& path, std::uint64_t number, FileWrite* w) {
  const std::lock_guard lock(mutex_);
  aside_.erase(std::remove_if(aside_.begin(), aside_.end(), [&](const auto& a) { return a.second.path == path; }),
               aside_.end());
  if (w) aside_.emplace_back(number, std::move(*w));
}

// Takes the list out under the lock and writes without it. What fails again returns to aside_
// under its original batch number.
void StateWriter::WriteAside(WriterReport& report) {
  std::vector<std::pair<std::uint64_t, FileWrite>> aside;
  {
    const std::lock_guard lock(mutex_);
    aside.swap(aside_);
  }
  for (auto& [number, w] : aside) {
    try {
      Write(w);
      report.files.push_back({number, NameOf(w), {}});
    } catch (const EInOutError& e) {
      report.files.push_back({number, NameOf(w), e.what()});
      const std::lock_guard lock(mutex_);
      aside_.emplace_back(number, std::move(w));
    }
  }
}

// Looks past position `at` in the front batch, then through the later ones. With batches [A, B]
// and [A], the first A is skipped. A write that is not replaceable ends the search, so no write is
// dropped in favour of one beyond it.
bool StateWriter::ReplacedLater(const std::deque<Batch>& batches, std::size_t at, const FileWrite& w) {
  if (w.kind != FileWrite::Kind::Whole || !w.replaceable) return false;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const auto& writes = batches[b].writes;
    for (std::size_t k = b == 0 ? at + 1 : 0; k < writes.size(); ++k) {
      const FileWrite& later = writes[k];
      if (!later.replaceable) return false;
      if (later.kind == FileWrite::Kind::Whole && later.path == w.path) return true;
    }
  }
  return false;
}

// Returns false when a failure stops the queue. The batch then stays in front with `next` at the
// failed write, so a retry resumes there without repeating the earlier ones.
bool StateWriter::WriteBatches(std::deque<Batch>& batches, WriterReport& report) {
  while (!batches.empty()) {
    Batch& batch = batches.front();
    for (; batch.next < batch.writes.size(); ++batch.next) {
      FileWrite& w = batch.writes[batch.next];
      // Of two replaceable writes of a file in hand, the newer one is written.
      if (ReplacedLater(batches, batch.next, w)) continue;
      try {
        Write(w);
        report.files.push_back({batch.number, NameOf(w), {}});
        // Written anew: what waited aside for the file is no longer needed.
        if (w.replaceable) SetAside(w.path, batch.number, nullptr);
      } catch (const EInOutError& e) {
        report.files.push_back({batch.number, NameOf(w), e.what()});
        if (!w.replaceable) return false;
        const std::filesystem::path path = w.path;
        SetAside(path, batch.number, &w);
      }
    }
    // Done also covers batches whose writes were skipped or set aside; the file entries tell of
    // the failures.
    report.done = batch.number;
    batches.pop_front();
  }
  return true;
}

void StateWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || (retry_ && (!paused_ || draining_)); });
    const bool last = stop_;
    // Cleared before the queue is taken, so a Submit during the writing sets it again and causes
    // another pass.
    retry_ = false;
    std::deque<Batch> taken;
    taken.swap(queue_);
    busy_ = true;
    lock.unlock();

    WriterReport pass;
    pass.tried = taken.empty() ? 0 : taken.back().number;
    WriteAside(pass);
    const bool whole = WriteBatches(taken, pass);

    lock.lock();
    busy_ = false;
    // What a failure stopped goes back in front of what came meanwhile.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) queue_.push_front(std::move(*it));
    stoppedByFailure_ = !whole;
    pass.stopped = stoppedByFailure_ ? queue_.front().number : 0;
    // What came meanwhile is written next, unless a failure stops it.
    if (!queue_.empty() && !stoppedByFailure_) retry_ = true;
    // Several passes may end before one delivery, so their results are merged: the highest
    // numbers, the latest stop and all file entries.
    report_.done = std::max(report_.done, pass.done);
    report_.stopped = pass.stopped;
    report_.tried = std::max(report_.tried, pass.tried);
    report_.files.insert(report_.files.end(), std::make_move_iterator(pass.files.begin()),
                         std::make_move_iterator(pass.files.end()));
    reportFresh_ = true;
    idle_.notify_all();
    // At the end, what came meanwhile is written too; then the thread ends.
    if (last) {
      if (retry_) continue;
      break;
    }
    // One posted delivery serves all passes until it runs. During a drain none is posted, since
    // Drain delivers itself.
    if (!reportPosted_ && !draining_) {
      reportPosted_ = true;
      lock.unlock();
      QMetaObject::invokeMethod(
          &loop_, [this] { GuardEvent([this] { Deliver(); }); }, Qt::QueuedConnection);
      lock.lock();
    }
  }
}

// Finds nothing fresh when a Drain has already delivered the report. Tell runs after the lock is
// released, so the callback can call Submit, which takes the same mutex.
void StateWriter::Deliver() {
  WriterReport report;
  {
    const std::lock_guard lock(mutex_);
    reportPosted_ = false;
    if (!reportFresh_) return;
    reportFresh_ = false;
    report = std::move(report_);
    report_ = WriterReport{};
  }
  Tell(report);
}

void StateWriter::Tell(const WriterReport& report) {
  toldDone_ = std::max(toldDone_, report.done);
  for (const WriterReport::File& f : report.files) {
    if (f.why.empty()) continue;
    lastFailure_ = f.why;
    if (f.batch == watched_) watchedFailure_ = f.why;
  }
  if (onReport_) onReport_(report);
}

}  // namespace vantor
