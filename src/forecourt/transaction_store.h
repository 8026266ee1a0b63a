#pragma once
// Stored transactions: "9999.trans" holds 9999 records of 40 bytes, transaction n at
// record n; "trans" holds the number the next transaction receives. The record has no
// room for the fuelling point, so "9999.trans.fp" beside it holds, for record n, the
// point and a check of the record it belongs to: a side file that is missing (a data
// folder from before it existed) or that no longer matches its record gives no point,
// never a wrong one.
//
// The store holds both files in memory as well, so a sale is read, and the latest sales
// of a point are found, without reading a file: each point's stored sales are kept in
// order (a few bytes a sale), and the ring's 400 KB are read once, when the store opens.
//
// The files are written by the data folder's writer (state_writes.h), in order, a sale's
// counter, record and point with the other writes of its turn: on a thread of its own in
// the program, so the event loop never waits for the disk. A sale is never lost to a file that cannot
// be written (a full disk, a folder gone): its number is given at once and it is kept in
// memory, read from there, until its record is written; every later attempt writes what
// waits, in order. The counter is written before the record it makes room for, in place
// (a full disk still takes a write into blocks a file already has), and is on disk
// before the record is written, so the counter on disk is never behind a stored record:
// a number is never given twice, though one may be left unused when the program dies
// between the two.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/datetime.h"
#include "common/limits.h"
#include "common/state_writer.h"
#include "forecourt/state_writes.h"

namespace vantor::forecourt {

inline constexpr int kMaxTransactions = limits::kSaleNumber.Max();
inline constexpr std::size_t kTransRecordSize = 40;
inline constexpr std::size_t kTransPointRecordSize = 5;  // point, then the record's check (LE32)

struct TTransRecord {
  std::uint8_t gradeid = 0;
  std::int32_t price = 0;
  std::int32_t money = 0;
  std::uint8_t OptionNo = 0;
  TDateTime startdatetime = 0;
  TDateTime enddatetime = 0;
  std::int32_t Volume = 0;

  bool operator==(const TTransRecord&) const = default;
};

void EncodeTransRecord(const TTransRecord& rec, std::span<std::uint8_t, kTransRecordSize> out);
TTransRecord DecodeTransRecord(std::span<const std::uint8_t, kTransRecordSize> in);

// The two files of a data folder and the counter, which lives with the forecourt tables.
class TransactionStore {
 public:
  TransactionStore(std::filesystem::path dataDir, std::uint16_t& transCounter, StateWrites& files)
      : dir_(std::move(dataDir)), counter_(transCounter), files_(files) {}

  // Opening at construction: reads both files, creates a missing "9999.trans" (all zero
  // records) and a missing or mis-sized "9999.trans.fp", reads the counter from "trans",
  // or writes "trans" anew holding 1 when it is missing, of the wrong length or holds a
  // number outside 1..9999. What is written is handed to the writer (and waits in memory
  // when it cannot be written); a file that exists and cannot be read throws EInOutError.
  void Open();

  // Gives the sale the counter's number, advances the counter (after 9999 comes 1) and
  // stores it: the counter in "trans", the record at its number, its point beside it, in
  // the writes of this turn (see WriteOf). Returns the number.
  std::uint16_t StoreTransaction(const TTransRecord& rec, int fp = 0);

  // The writer's report: the sales written are no longer waiting.
  void Written(const WriterReport& report);
  // Sales kept in memory behind a write that failed, until their records are written.
  std::size_t waiting() const { return stopped_ ? unwritten_.size() : 0; }
  // The writer's batch that writes sale n, 0 when it is written (or no sale of the store).
  std::uint64_t WriteOf(int n) const;
  // The number the next sale gets.
  std::uint16_t NextNumber() const { return counter_; }

  // Empties the store: every record zero, no points, the sales waiting dropped with the
  // others; the counter back at 1, or where it stands when the numbering is to go on (as
  // a controller's does across restarts). Waits for the writer; throws EInOutError when
  // the files cannot be written (nothing changes then).
  void Clear(bool restartNumbering = true);

  // Reads record n into rec (from memory while it waits to be written); numbers outside
  // 1..9999 (and records beyond the end of a short file) leave rec unchanged.
  void ReadTransaction(int n, TTransRecord& rec) const;

  // Visits the stored transactions newest first (from the number before the counter
  // backwards round the ring), skipping empty records, until `visit` returns false; `fp`
  // is the point the side file gives (0 when it gives none).
  void VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const;
  // The same for the sales the side file gives to point fp (1..255) only; each visit
  // costs what one sale does, however many sales the ring holds.
  void VisitNewestOf(int fp, const std::function<bool(int trans, const TTransRecord& rec)>& visit) const;
  // The point the side file gives sale n (0 when it gives none).
  int PointOf(int n) const;
  // Whether record n holds a sale.
  bool Holds(int n) const;

  std::filesystem::path TransFile() const { return dir_ / "9999.trans"; }
  std::filesystem::path CounterFile() const { return dir_ / "trans"; }
  std::filesystem::path PointFile() const { return dir_ / "9999.trans.fp"; }

 private:
  // The counter file holding `value`: in place once the file is known to exist, else
  // created whole.
  FileWrite CounterWrite(std::uint16_t value);
  std::span<const std::uint8_t, kTransRecordSize> Raw(int n) const;
  // Puts sale n into memory: the record, its point beside it, the point's list.
  void Put(int n, std::span<const std::uint8_t, kTransRecordSize> record, int fp);
  // Builds the points' lists from the records in memory.
  void Index();

  std::filesystem::path dir_;
  std::uint16_t& counter_;
  StateWrites& files_;
  std::vector<std::uint8_t> ring_;    // "9999.trans" as it is (or will be once written), as long as the file
  std::vector<std::uint8_t> points_;  // "9999.trans.fp"
  std::map<int, std::deque<std::uint16_t>> byPoint_;  // the sales the side file gives each point, oldest first
  std::deque<std::pair<std::uint64_t, std::uint16_t>> unwritten_;  // (writer's batch, sale) not written yet
  bool stopped_ = false;                                           // a write failed: what is unwritten waits behind it
  bool counterExists_ = false;                                     // "trans" is on disk (or will be), two bytes long
};

}  // namespace vantor::forecourt
