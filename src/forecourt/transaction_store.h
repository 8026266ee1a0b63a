#pragma once
// Stored transactions: "9999.trans" holds 9999 records of 40 bytes, transaction n at
// record n; "trans" holds the number the next transaction receives. The record has no
// room for the fuelling point, so "9999.trans.fp" beside it holds, for record n, the
// point and a check of the record it belongs to: a side file that is missing (a data
// folder from before it existed) or that no longer matches its record gives no point,
// never a wrong one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

#include "common/datetime.h"

namespace vantor::forecourt {

inline constexpr int kMaxTransactions = 9999;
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
  // outside 1..9999.
  void Open();

  // Writes a record at the counter and its point beside it, advances the counter (after
  // 9999 comes 1), writes "trans" and returns the number used.
  std::uint16_t StoreTransaction(const TTransRecord& rec, int fp = 0);

  // Empties the store: every record zero, no points; the counter back at 1, or where it
  // stands when the numbering is to go on (as a controller's does across restarts).
  void Clear(bool restartNumbering = true);

  // Reads record n into rec; numbers outside 1..9999 (and records beyond the end of a
  // short file) leave rec unchanged.
  void ReadTransaction(int n, TTransRecord& rec) const;

  // Visits the stored transactions newest first (from the number before the counter
  // backwards round the ring), skipping empty records, until `visit` returns false; `fp`
  // is the point the side file gives (0 when it gives none). Each file is read once.
  void VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const;

  std::filesystem::path TransFile() const { return dir_ / "9999.trans"; }
  std::filesystem::path CounterFile() const { return dir_ / "trans"; }
  std::filesystem::path PointFile() const { return dir_ / "9999.trans.fp"; }

 private:
  void WriteCounter();

  std::filesystem::path dir_;
  std::uint16_t& counter_;
};

}  // namespace vantor::forecourt
