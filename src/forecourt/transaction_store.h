#pragma once
// Stored transactions: "9999.trans" holds 9999 records of 40 bytes, transaction n at
// record n; "trans" holds the number the next transaction receives. The record has no
// room for the fuelling point, so "9999.trans.fp" beside it holds, for record n, the
// point and a check of the record it belongs to: a side file that is missing (a data
// folder from before it existed) or that no longer matches its record gives no point,
// never a wrong one.
//
// A sale is never lost to a file that cannot be written (a full disk, a folder gone): its
// number is given at once and it is kept in memory, read from there, until its record is
// written; every later attempt writes what waits, in order. The counter is written before
// the record it makes room for, in place (a full disk still takes a write into blocks a
// file already has), so the counter on disk is never behind a stored record: a number is
// never given twice, though one may be left unused when the program dies between the two.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "common/datetime.h"
#include "common/limits.h"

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
  TransactionStore(std::filesystem::path dataDir, std::uint16_t& transCounter)
      : dir_(std::move(dataDir)), counter_(transCounter) {}

  // Opening at construction: creates a missing "9999.trans" (all zero records) and a
  // missing or mis-sized "9999.trans.fp", reads the counter from "trans", or writes
  // "trans" anew holding 1 when it is missing, of the wrong length or holds a number
  // outside 1..9999. A file that cannot be created or written is left waiting (see
  // problem()); one that exists and cannot be read throws EInOutError.
  void Open();

  // Gives the sale the counter's number, advances the counter (after 9999 comes 1) and
  // stores it: the counter in "trans", the record at its number, its point beside it.
  // What cannot be written waits in memory (see WriteWaiting). Returns the number.
  std::uint16_t StoreTransaction(const TTransRecord& rec, int fp = 0);

  // Writes what waits, in the order it came; true when nothing waits any more.
  bool WriteWaiting();
  // Sales kept in memory until their records are written.
  std::size_t waiting() const { return waiting_.size(); }
  // Why the last write failed ("cannot write 9999.trans: No space left on device"),
  // empty when everything is written.
  const std::string& problem() const { return problem_; }
  // The number the next sale gets.
  std::uint16_t NextNumber() const { return counter_; }

  // Empties the store: every record zero, no points, the sales waiting dropped with the
  // others; the counter back at 1, or where it stands when the numbering is to go on (as
  // a controller's does across restarts). Throws EInOutError when the files cannot be
  // written (nothing changes then).
  void Clear(bool restartNumbering = true);

  // Reads record n into rec (from memory while it waits to be written); numbers outside
  // 1..9999 (and records beyond the end of a short file) leave rec unchanged.
  void ReadTransaction(int n, TTransRecord& rec) const;

  // Visits the stored transactions newest first (from the number before the counter
  // backwards round the ring), skipping empty records, until `visit` returns false; `fp`
  // is the point the side file gives (0 when it gives none). Each file is read once; the
  // sales waiting in memory are visited as they will be written.
  void VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const;

  std::filesystem::path TransFile() const { return dir_ / "9999.trans"; }
  std::filesystem::path CounterFile() const { return dir_ / "trans"; }
  std::filesystem::path PointFile() const { return dir_ / "9999.trans.fp"; }

 private:
  struct Waiting {
    std::uint16_t trans = 0;
    TTransRecord rec;
    int fp = 0;
  };
  const Waiting* FindWaiting(int n) const;
  // Writes the counter file holding `value`: in place once the file is known to exist,
  // else created whole.
  void WriteCounter(std::uint16_t value);
  void WriteRecord(const Waiting& w);
  // Creates the ring and its side file when they are missing.
  void CreateRing();

  std::filesystem::path dir_;
  std::uint16_t& counter_;
  std::deque<Waiting> waiting_;
  std::string problem_;
  bool ringMissing_ = false;
  bool counterWaiting_ = false;  // the counter file does not hold counter_ yet
  bool counterExists_ = false;   // "trans" is on disk, two bytes long
};

}  // namespace vantor::forecourt
