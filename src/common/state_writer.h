#pragma once
// The writes of a data folder's state files, done in the order they are handed over, on a
// thread of their own: the event loop never waits for the disk, and hears of what was
// written from the loop.
//
// A write (FileWrite) replaces a file whole (a temporary file beside it, renamed over
// it: a crash never leaves the file torn), writes bytes in place at an offset of a file,
// or flushes to disk a file the caller replaced itself (so that it learnt at once whether
// the file could be written). A durable write is on the disk before the next one starts
// and before it is told done: the file's data (fsync of the temporary file before its
// rename, fdatasync of a file written in place) and, after a rename, the folder's entry.
// So the files on disk always hold a prefix of the durable writes, in order, after a
// crash of the program or of the machine.
//
// Writes come in batches (Submit), numbered from 1. The thread takes every batch that
// waits, writes them in order and reports (WriterReport) the newest number done, once
// for all it took. Of two replaceable writes of one file waiting together (the points'
// states, saved on every sale and every clear) only the newer is written, unless a write
// that is not replaceable (a sale's) comes between them.
//
// A write that fails stops the writes behind it: they wait in memory, in order, and are
// tried again from the failed one on Retry or the next Submit (a sale is never written
// after one that could not be). A replaceable write that fails stops nothing: it waits
// aside until a newer write of its file succeeds or Retry writes it (a file whose newest
// content is all that matters). Each report names the files whose writes failed, and
// those written again.
//
// Without a thread (threaded = false) each batch is written inside Submit and reported
// before Submit returns.
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantor {

struct FileWrite {
  enum class Kind : std::uint8_t { Whole, InPlace, Flush };
  Kind kind = Kind::Whole;
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;  // Whole, InPlace
  std::uint64_t offset = 0;         // InPlace
  bool durable = true;
  bool replaceable = false;  // Whole only: only its newest content matters

  static FileWrite Whole(std::filesystem::path path, std::vector<std::uint8_t> bytes, bool durable = true,
                         bool replaceable = false);
  static FileWrite InPlace(std::filesystem::path path, std::uint64_t offset, std::vector<std::uint8_t> bytes,
                           bool durable = true);
  // The file as it stands, and its folder's entry, to disk.
  static FileWrite Flush(std::filesystem::path path);
};

struct WriterReport {
  // Every batch up to this number is done: written, or its replaceable write waits aside.
  std::uint64_t done = 0;
  // The batch whose write failed and stopped the rest: it and every later one up to
  // `tried` wait (0: none waits).
  std::uint64_t stopped = 0;
  // The newest batch the writes reported had in hand.
  std::uint64_t tried = 0;
  // What the writes reported found, write by write in order: the batch, the file's name
  // and why its write failed ("cannot write trans: No space left on device"), or an empty
  // reason for a file written.
  struct File {
    std::uint64_t batch = 0;
    std::string name;
    std::string why;
  };
  std::vector<File> files;
};

class StateWriter {
 public:
  // onReport is called on the thread that makes the writer (from its event loop), or
  // inside Submit, Retry and Drain without a thread.
  StateWriter(bool threaded, std::function<void(const WriterReport&)> onReport);
  // Writes what waits (what cannot be written stays unwritten), then ends the thread.
  // Reports nothing more.
  ~StateWriter();
  StateWriter(const StateWriter&) = delete;
  StateWriter& operator=(const StateWriter&) = delete;

  bool threaded() const { return threaded_; }
  // Hands a batch over; returns its number.
  std::uint64_t Submit(std::vector<FileWrite> batch);
  // The newest number handed over.
  std::uint64_t submitted() const { return next_ - 1; }
  // Tries again what waits after a failure, and what waits aside.
  void Retry();
  // Returns once everything handed over is done or waits after a failure (not tried
  // again), with the report of it delivered.
  void Drain();
  // Writes a batch before returning, waiting for what was handed over before it: empty
  // when it is written, else why not; a batch that could not be written is dropped.
  std::string WriteNow(std::vector<FileWrite> batch);
  // Forgets what waits after a failure and aside (the files are being written anew);
  // after Drain.
  void DropWaiting();
  // While paused nothing is written (a disk that does not answer, for tests); Drain and
  // WriteNow write all the same.
  void Pause(bool paused);

 private:
  struct Batch {
    std::uint64_t number = 0;
    std::vector<FileWrite> writes;
    std::size_t next = 0;  // the first write not done yet
  };
  struct Pass;

  // Writes the batches in order; appends what it found to the report. Returns false when
  // a write failed and stopped the rest, which stay in `batches` from the failed one on.
  bool WriteBatches(std::deque<Batch>& batches, WriterReport& report);
  // Whether a write of a batch in hand is replaced whole by a later one of them, with no
  // write that is not replaceable between them.
  static bool ReplacedLater(const std::deque<Batch>& batches, std::size_t at, const FileWrite& w);
  // Writes what waits aside; what still fails stays there.
  void WriteAside(WriterReport& report);
  // Sets a replaceable write aside after its failure, in the place of an older one of its
  // file; or (w null) forgets what waits aside for that file, written anew.
  void SetAside(const std::filesystem::path& path, std::uint64_t number, FileWrite* w);
  // Without a thread: one pass over what waits, reported.
  void WriteHere();
  void Run();
  // Takes the report gathered by the thread and tells it (on the loop).
  void Deliver();
  void Tell(const WriterReport& report);

  const bool threaded_;
  std::function<void(const WriterReport&)> onReport_;
  // The loop's thread only: the next number, the newest told done, the batch WriteNow
  // waits for and why a write of it failed.
  std::uint64_t next_ = 1;
  std::uint64_t toldDone_ = 0;
  std::uint64_t watched_ = 0;
  std::string watchedFailure_;
  std::string lastFailure_;

  std::mutex mutex_;
  std::condition_variable wake_;                            // for the thread: something to do
  std::condition_variable idle_;                            // for Drain: the thread has done what it took
  std::deque<Batch> queue_;                                 // batches handed over, not taken yet (or stopped)
  std::vector<std::pair<std::uint64_t, FileWrite>> aside_;  // replaceable writes that failed
  bool stoppedByFailure_ = false;
  bool retry_ = false;
  bool paused_ = false;
  bool draining_ = false;
  bool busy_ = false;  // the thread is writing what it took
  bool stop_ = false;
  WriterReport report_;  // gathered by the thread, not told yet
  bool reportFresh_ = false;
  bool reportPosted_ = false;
  QObject loop_;  // where the reports are posted to
  std::thread thread_;
};

}  // namespace vantor
