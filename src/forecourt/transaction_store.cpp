#include "forecourt/transaction_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/file_io.h"

namespace vantor::forecourt {
namespace {

void PutDouble(std::uint8_t* p, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double GetDouble(const std::uint8_t* p) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// FNV-1a of a stored record: what ties a point in the side file to its record.
std::uint32_t RecordCheck(std::span<const std::uint8_t> record) {
  std::uint32_t h = 2166136261u;
  for (std::uint8_t b : record) h = (h ^ b) * 16777619u;
  return h;
}

}  // namespace

void EncodeTransRecord(const TTransRecord& r, std::span<std::uint8_t, kTransRecordSize> out) {
  std::uint8_t* p = out.data();
  std::memset(p, 0, kTransRecordSize);
  p[0] = r.gradeid;
  PutLE32(p + 4, static_cast<std::uint32_t>(r.price));
  PutLE32(p + 8, static_cast<std::uint32_t>(r.money));
  p[12] = r.OptionNo;
  PutDouble(p + 16, r.startdatetime);
  PutDouble(p + 24, r.enddatetime);
  PutLE32(p + 32, static_cast<std::uint32_t>(r.Volume));
}

TTransRecord DecodeTransRecord(std::span<const std::uint8_t, kTransRecordSize> in) {
  const std::uint8_t* p = in.data();
  TTransRecord r;
  r.gradeid = p[0];
  r.price = static_cast<std::int32_t>(GetLE32(p + 4));
  r.money = static_cast<std::int32_t>(GetLE32(p + 8));
  r.OptionNo = p[12];
  r.startdatetime = GetDouble(p + 16);
  r.enddatetime = GetDouble(p + 24);
  r.Volume = static_cast<std::int32_t>(GetLE32(p + 32));
  return r;
}

void TransactionStore::Open() {
  if (!std::filesystem::exists(TransFile())) {
    const std::vector<std::uint8_t> zeros(kTransRecordSize * kMaxTransactions, 0);
    WriteFileAtomically(TransFile(), zeros);
  }
  std::error_code ec;
  const auto pointsSize = std::filesystem::file_size(PointFile(), ec);
  if (ec || pointsSize != kTransPointRecordSize * kMaxTransactions) {
    const std::vector<std::uint8_t> zeros(kTransPointRecordSize * kMaxTransactions, 0);
    WriteFileAtomically(PointFile(), zeros);
  }
  const auto bytes = ReadWholeFile(CounterFile());
  // One whole record of 2 bytes (a trailing odd byte is no record).
  if (bytes && bytes->size() / 2 == 1) {
    const std::uint16_t value = GetLE16(bytes->data());
    if (value >= 1 && value <= kMaxTransactions) {
      counter_ = value;
      return;
    }
  }
  counter_ = 1;
  WriteCounter();
}

std::uint16_t TransactionStore::StoreTransaction(const TTransRecord& rec, int fp) {
  if (counter_ < 1 || counter_ > kMaxTransactions) counter_ = 1;
  std::uint8_t buf[kTransRecordSize];
  EncodeTransRecord(rec, buf);
  WriteFileAt(TransFile(), static_cast<std::uint64_t>(counter_ - 1) * kTransRecordSize, buf);
  // The record first: a crash between the two writes leaves a check that does not match,
  // so the sale shows no point rather than another sale's.
  std::uint8_t point[kTransPointRecordSize];
  point[0] = static_cast<std::uint8_t>(fp >= 0 && fp <= 255 ? fp : 0);
  PutLE32(point + 1, RecordCheck(buf));
  WriteFileAt(PointFile(), static_cast<std::uint64_t>(counter_ - 1) * kTransPointRecordSize, point);
  const std::uint16_t used = counter_;
  counter_ = counter_ >= kMaxTransactions ? 1 : static_cast<std::uint16_t>(counter_ + 1);
  WriteCounter();
  return used;
}

void TransactionStore::ReadTransaction(int n, TTransRecord& rec) const {
  if (n < 1 || n > kMaxTransactions) return;
  std::uint8_t buf[kTransRecordSize];
  if (ReadFileAt(TransFile(), static_cast<std::uint64_t>(n - 1) * kTransRecordSize, buf)) rec = DecodeTransRecord(buf);
}

void TransactionStore::VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const {
  const auto bytes = ReadWholeFile(TransFile());
  if (!bytes) return;
  const auto points = ReadWholeFile(PointFile());
  for (int k = 1; k <= kMaxTransactions; ++k) {
    const int n = ((counter_ - 1 - k) % kMaxTransactions + kMaxTransactions) % kMaxTransactions + 1;
    const std::size_t at = static_cast<std::size_t>(n - 1) * kTransRecordSize;
    if (bytes->size() < at + kTransRecordSize) continue;
    const std::span<const std::uint8_t, kTransRecordSize> raw(bytes->data() + at, kTransRecordSize);
    if (std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; })) continue;
    int fp = 0;
    const std::size_t pat = static_cast<std::size_t>(n - 1) * kTransPointRecordSize;
    if (points && points->size() >= pat + kTransPointRecordSize &&
        GetLE32(points->data() + pat + 1) == RecordCheck(raw))
      fp = (*points)[pat];
    if (!visit(n, fp, DecodeTransRecord(raw))) return;
  }
}

void TransactionStore::Clear(bool restartNumbering) {
  WriteFileAtomically(TransFile(), std::vector<std::uint8_t>(kTransRecordSize * kMaxTransactions, 0));
  WriteFileAtomically(PointFile(), std::vector<std::uint8_t>(kTransPointRecordSize * kMaxTransactions, 0));
  if (!restartNumbering) return;
  counter_ = 1;
  WriteCounter();
}

void TransactionStore::WriteCounter() {
  std::uint8_t buf[2];
  PutLE16(buf, counter_);
  WriteFileAtomically(CounterFile(), buf);
}

}  // namespace vantor::forecourt
