#include "forecourt/transaction_store.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/errors.h"
#include "common/file_io.h"

namespace vantor::forecourt {
namespace {

void PutDouble(std::uint8_t* p, double v) {
  // Copying the bits keeps the value exact, and the shifts fix the byte order whatever the host's.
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
  // Bytes 1-3, 13-15 and 36-39 hold no field; zeroing them makes equal records encode, and so
  // hash, alike.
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

namespace {

std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The record of the ring that is k-th newest: k = 1 the number before the counter, k =
// 9999 the counter's own (the oldest, the next to be replaced).
int KthNewest(std::uint16_t counter, int k) {
  return ((counter - 1 - k) % kMaxTransactions + kMaxTransactions) % kMaxTransactions + 1;
}

}  // namespace

void TransactionStore::Open() {
  unwritten_.clear();
  stopped_ = false;
  counterExists_ = false;
  std::vector<FileWrite> creation;
  const std::size_t pointsBytes = kTransPointRecordSize * kMaxTransactions;
  if (auto ring = ReadWholeFile(TransFile(), kMaxRingBytes)) {
    ring_ = std::move(*ring);
    if (ring_.size() > kMaxRingBytes) ring_.resize(kMaxRingBytes);
  } else {
    ring_.assign(kMaxRingBytes, 0);
    creation.push_back(FileWrite::Whole(TransFile(), ring_));
  }
  std::optional<std::vector<std::uint8_t>> points;
  try {
    points = ReadWholeFile(PointFile(), pointsBytes);
  } catch (const EInOutError&) {
    // Not a file that can be read: written anew, as a missing one.
  }
  if (points && points->size() == pointsBytes) {
    points_ = std::move(*points);
  } else {
    points_.assign(pointsBytes, 0);
    creation.push_back(FileWrite::Whole(PointFile(), points_));
  }
  const auto bytes = ReadWholeFile(CounterFile(), 3);
  // One whole record of 2 bytes (a trailing odd byte is no record).
  bool counterRead = false;
  if (bytes && bytes->size() / 2 == 1) {
    const std::uint16_t value = GetLE16(bytes->data());
    if (value >= 1 && value <= kMaxTransactions) {
      counter_ = value;
      counterExists_ = true;
      counterRead = true;
    }
  }
  if (!counterRead) {
    counter_ = 1;
    creation.push_back(CounterWrite(1));
  }
  Index();
  if (!creation.empty()) files_.Add(std::move(creation));
}

FileWrite TransactionStore::CounterWrite(std::uint16_t value) {
  std::vector<std::uint8_t> buf(2);
  PutLE16(buf.data(), value);
  // Two bytes in a block the file has: no room needed, and no torn value possible.
  if (counterExists_) return FileWrite::InPlace(CounterFile(), 0, std::move(buf));
  counterExists_ = true;
  return FileWrite::Whole(CounterFile(), std::move(buf));
}

bool TransactionStore::Holds(int n) const {
  if (n < 1 || n > kMaxTransactions || ring_.size() < static_cast<std::size_t>(n) * kTransRecordSize) return false;
  const auto raw = Raw(n);
  return !std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 0; });
}

std::span<const std::uint8_t, kTransRecordSize> TransactionStore::Raw(int n) const {
  return std::span<const std::uint8_t, kTransRecordSize>(
      ring_.data() + static_cast<std::size_t>(n - 1) * kTransRecordSize, kTransRecordSize);
}

int TransactionStore::PointOf(int n) const {
  if (!Holds(n)) return 0;
  const std::size_t at = static_cast<std::size_t>(n - 1) * kTransPointRecordSize;
  return GetLE32(points_.data() + at + 1) == RecordCheck(Raw(n)) ? points_[at] : 0;
}

void TransactionStore::Index() {
  byPoint_.clear();
  for (int k = kMaxTransactions; k >= 1; --k) {
    const int n = KthNewest(counter_, k);
    if (Holds(n)) byPoint_[PointOf(n)].push_back(static_cast<std::uint16_t>(n));
  }
}

void TransactionStore::Put(int n, std::span<const std::uint8_t, kTransRecordSize> record, int fp) {
  if (Holds(n)) {
    // The ring came round: the sale it replaces leaves its point's list (as a rule its
    // oldest).
    auto& list = byPoint_[PointOf(n)];
    const auto it = std::find(list.begin(), list.end(), static_cast<std::uint16_t>(n));
    if (it != list.end()) list.erase(it);
  }
  const std::size_t at = static_cast<std::size_t>(n - 1) * kTransRecordSize;
  if (ring_.size() < at + kTransRecordSize) ring_.resize(at + kTransRecordSize, 0);
  std::copy(record.begin(), record.end(), ring_.begin() + static_cast<std::ptrdiff_t>(at));
  std::uint8_t* point = points_.data() + static_cast<std::size_t>(n - 1) * kTransPointRecordSize;
  point[0] = static_cast<std::uint8_t>(fp >= 0 && fp <= 255 ? fp : 0);
  PutLE32(point + 1, RecordCheck(record));
  byPoint_[PointOf(n)].push_back(static_cast<std::uint16_t>(n));
}

std::uint16_t TransactionStore::StoreTransaction(const TTransRecord& rec, int fp) {
  if (counter_ < 1 || counter_ > kMaxTransactions) counter_ = 1;
  const std::uint16_t used = counter_;
  counter_ = After(counter_);
  std::uint8_t buf[kTransRecordSize];
  EncodeTransRecord(rec, buf);
  Put(used, buf, fp);
  // The number is taken on disk before its record is written; the record before its
  // point, so that a crash between the two leaves a check that does not match, and the
  // sale shows no point rather than another sale's (which is why the point need not
  // wait for the disk).
  const std::span<const std::uint8_t> point(points_.data() + static_cast<std::size_t>(used - 1) * kTransPointRecordSize,
                                            kTransPointRecordSize);
  std::vector<FileWrite> batch;
  batch.push_back(CounterWrite(counter_));
  batch.push_back(FileWrite::InPlace(TransFile(), static_cast<std::uint64_t>(used - 1) * kTransRecordSize, Bytes(buf)));
  batch.push_back(FileWrite::InPlace(PointFile(), static_cast<std::uint64_t>(used - 1) * kTransPointRecordSize,
                                     Bytes(point), false));
  // Known before it is added: without a thread, the writer reports inside Add.
  unwritten_.emplace_back(files_.next(), used);
  files_.Add(std::move(batch));
  return used;
}

void TransactionStore::Written(const WriterReport& report) {
  while (!unwritten_.empty() && unwritten_.front().first <= report.done) unwritten_.pop_front();
  stopped_ = report.stopped != 0 && !unwritten_.empty();
}

std::uint64_t TransactionStore::WriteOf(int n) const {
  for (const auto& [batch, trans] : unwritten_)
    if (trans == n) return batch;
  return 0;
}

void TransactionStore::ReadTransaction(int n, TTransRecord& rec) const {
  if (n < 1 || n > kMaxTransactions || ring_.size() < static_cast<std::size_t>(n) * kTransRecordSize) return;
  rec = DecodeTransRecord(Raw(n));
}

void TransactionStore::VisitNewest(const std::function<bool(int trans, int fp, const TTransRecord& rec)>& visit) const {
  for (int k = 1; k <= kMaxTransactions; ++k) {
    const int n = KthNewest(counter_, k);
    if (!Holds(n)) continue;
    if (!visit(n, PointOf(n), DecodeTransRecord(Raw(n)))) return;
  }
}

void TransactionStore::VisitNewestOf(int fp,
                                     const std::function<bool(int trans, const TTransRecord& rec)>& visit) const {
  const auto found = byPoint_.find(fp);
  if (found == byPoint_.end()) return;
  const auto& list = found->second;
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (!visit(*it, DecodeTransRecord(Raw(*it)))) return;
}

void TransactionStore::Clear(bool restartNumbering) {
  // What waits is written or fails first; what failed goes with the sales.
  files_.DropWaiting();
  const std::uint16_t value = restartNumbering || counter_ < 1 || counter_ > kMaxTransactions ? 1 : counter_;
  std::vector<FileWrite> batch;
  batch.push_back(FileWrite::Whole(TransFile(), std::vector<std::uint8_t>(kMaxRingBytes, 0)));
  batch.push_back(
      FileWrite::Whole(PointFile(), std::vector<std::uint8_t>(kTransPointRecordSize * kMaxTransactions, 0)));
  // The numbering goes on unless it is to start again; either way no number is given
  // twice: the counter never goes back below a number a sale of this store had.
  batch.push_back(CounterWrite(value));
  if (const std::string why = files_.WriteNow(std::move(batch)); !why.empty()) throw EInOutError(why);
  ring_.assign(kMaxRingBytes, 0);
  points_.assign(kTransPointRecordSize * kMaxTransactions, 0);
  byPoint_.clear();
  unwritten_.clear();
  stopped_ = false;
  counter_ = value;
}

}  // namespace vantor::forecourt
