#include "forecourt/transaction_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/errors.h"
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

// No counter or ring of the store is larger than this: a longer file is read no further.
constexpr std::size_t kMaxRingBytes = kTransRecordSize * kMaxTransactions;

std::uint16_t After(std::uint16_t n) { return n >= kMaxTransactions ? 1 : static_cast<std::uint16_t>(n + 1); }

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
  waiting_.clear();
  problem_.clear();
  ringMissing_ = !std::filesystem::exists(TransFile());
  counterExists_ = false;
  counterWaiting_ = false;
  try {
    CreateRing();
  } catch (const EInOutError& e) {
    problem_ = e.what();
  }
  const auto bytes = ReadWholeFile(CounterFile(), 3);
  // One whole record of 2 bytes (a trailing odd byte is no record).
  if (bytes && bytes->size() / 2 == 1) {
    const std::uint16_t value = GetLE16(bytes->data());
    if (value >= 1 && value <= kMaxTransactions) {
      counter_ = value;
      counterExists_ = true;
      return;
    }
  }
  counter_ = 1;
  counterWaiting_ = true;
  WriteWaiting();
}

void TransactionStore::CreateRing() {
  if (ringMissing_) {
    const std::vector<std::uint8_t> zeros(kTransRecordSize * kMaxTransactions, 0);
    WriteFileAtomically(TransFile(), zeros);
    ringMissing_ = false;
  }
  std::error_code ec;
  const auto pointsSize = std::filesystem::file_size(PointFile(), ec);
  if (ec || pointsSize != kTransPointRecordSize * kMaxTransactions) {
    const std::vector<std::uint8_t> zeros(kTransPointRecordSize * kMaxTransactions, 0);
    WriteFileAtomically(PointFile(), zeros);
  }
}

std::uint16_t TransactionStore::StoreTransaction(const TTransRecord& rec, int fp) {
  if (counter_ < 1 || counter_ > kMaxTransactions) counter_ = 1;
  const std::uint16_t used = counter_;
  counter_ = After(counter_);
  waiting_.push_back({used, rec, fp});
  WriteWaiting();
  return used;
}

bool TransactionStore::WriteWaiting() {
  try {
    CreateRing();
    while (!waiting_.empty()) {
      const Waiting& w = waiting_.front();
      // The number is taken on disk before its record is written.
      WriteCounter(After(w.trans));
      WriteRecord(w);
      waiting_.pop_front();
    }
    if (counterWaiting_) WriteCounter(counter_);
    counterWaiting_ = false;
    problem_.clear();
    return true;
  } catch (const EInOutError& e) {
    problem_ = e.what();
    return false;
  }
}

void TransactionStore::WriteRecord(const Waiting& w) {
  std::uint8_t buf[kTransRecordSize];
  EncodeTransRecord(w.rec, buf);
  WriteFileAt(TransFile(), static_cast<std::uint64_t>(w.trans - 1) * kTransRecordSize, buf);
  // The record first: a crash between the two writes leaves a check that does not match,
  // so the sale shows no point rather than another sale's.
  std::uint8_t point[kTransPointRecordSize];
  point[0] = static_cast<std::uint8_t>(w.fp >= 0 && w.fp <= 255 ? w.fp : 0);
  PutLE32(point + 1, RecordCheck(buf));
  WriteFileAt(PointFile(), static_cast<std::uint64_t>(w.trans - 1) * kTransPointRecordSize, point);
}

const TransactionStore::Waiting* TransactionStore::FindWaiting(int n) const {
  for (const Waiting& w : waiting_)
    if (w.trans == n) return &w;
  return nullptr;
}

void TransactionStore::ReadTransaction(int n, TTransRecord& rec) const {
  if (n < 1 || n > kMaxTransactions) return;
  if (const Waiting* w = FindWaiting(n)) {
    rec = w->rec;
    return;
  }
  if (ringMissing_) return;  // not created yet: no record is stored
  std::uint8_t buf[kTransRecordSize];
  if (ReadFileAt(TransFile(), static_cast<std::uint64_t>(n - 1) * kTransRecordSize, buf)) rec = DecodeTransRecord(buf);
}

void TransactionStore::VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const {
  const auto stored = ReadWholeFile(TransFile(), kMaxRingBytes);
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t>* bytes = stored ? &*stored : &none;
  const auto points = ReadWholeFile(PointFile(), kTransPointRecordSize * kMaxTransactions);
  for (int k = 1; k <= kMaxTransactions; ++k) {
    const int n = ((counter_ - 1 - k) % kMaxTransactions + kMaxTransactions) % kMaxTransactions + 1;
    if (const Waiting* w = FindWaiting(n)) {
      if (!visit(n, w->fp, w->rec)) return;
      continue;
    }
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
  ringMissing_ = false;
  waiting_.clear();
  counterWaiting_ = false;
  problem_.clear();
  // The numbering goes on unless it is to start again; either way no number is given
  // twice: the counter never goes back below a number a sale of this store had.
  if (!restartNumbering) return;
  WriteCounter(1);
  counter_ = 1;
}

void TransactionStore::WriteCounter(std::uint16_t value) {
  std::uint8_t buf[2];
  PutLE16(buf, value);
  if (counterExists_) {
    // Two bytes in a block the file has: no room needed, and no torn value possible.
    WriteFileAt(CounterFile(), 0, buf, true);
    return;
  }
  WriteFileAtomically(CounterFile(), buf);
  counterExists_ = true;
}

}  // namespace vantor::forecourt
