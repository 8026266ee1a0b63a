#include "forecourt/forecourt.h"

#include <algorithm>

#include "common/errors.h"
#include "common/file_io.h"
#include "common/uncaught.h"
#include "forecourt/messages.h"
#include "wire/frame_codec.h"

namespace vantor::forecourt {
namespace {

constexpr std::uint16_t kNewGradeFilePrice = 1000;
constexpr int kOpenCloseAllCount = 8;  // OpenFP(0) and CloseFP(0) act on points 1..8

std::uint8_t Bit(int pos) { return static_cast<std::uint8_t>(1u << pos); }

}  // namespace

Forecourt::Forecourt(ForecourtTables& tables, std::filesystem::path dataDir, MessageSink& sink, bool threadedWrites)
    : tables_(tables),
      dataDir_(std::move(dataDir)),
      sink_(sink),
      files_(threadedWrites, [this](const WriterReport& r) { Written(r); }),
      store_(dataDir_, tables.transCounter, files_) {}

void Forecourt::LoadStateFiles() {
  // "grades": read when present (whole records only), else created with 15 empty
  // records of price 1000. The table is rebuilt from the configuration afterwards, so a
  // file that cannot be created is no matter.
  const std::filesystem::path gradesFile = dataDir_ / "grades";
  if (auto bytes = ReadWholeFile(gradesFile, kGradeRecordSize * kGradeCount)) {
    const std::size_t records = std::min<std::size_t>(bytes->size() / kGradeRecordSize, kGradeCount);
    for (std::size_t k = 0; k < records; ++k)
      tables_.gradeTable.entries()[k] = DecodeGradeDef(
          std::span<const std::uint8_t, kGradeRecordSize>(bytes->data() + k * kGradeRecordSize, kGradeRecordSize));
  } else {
    TGradeDef fresh;
    fresh.price = kNewGradeFilePrice;
    std::vector<std::uint8_t> out(kGradeRecordSize * kGradeCount);
    for (int k = 0; k < kGradeCount; ++k) {
      tables_.gradeTable.entries()[static_cast<std::size_t>(k)] = fresh;
      EncodeGradeDef(fresh,
                     std::span<std::uint8_t, kGradeRecordSize>(out.data() + k * kGradeRecordSize, kGradeRecordSize));
    }
    try {
      WriteFileAtomically(gradesFile, out);
    } catch (const EInOutError& e) {
      problems_["grades"] = e.what();
    }
  }

  store_.Open();

  // "fp.states": 32 whole records (bytes after them are ignored), else the defaults.
  // A lock never survives a load, and no nozzle is lifted at start: every point comes
  // back at rest.
  const auto states = ReadWholeFile(dataDir_ / "fp.states", kFpRecordSize * (kFpCount + 1));
  auto& records = tables_.fpTable.records();
  if (states && states->size() / kFpRecordSize == static_cast<std::size_t>(kFpCount)) {
    for (int k = 0; k < kFpCount; ++k) {
      TFpRecord& rec = records[static_cast<std::size_t>(k)];
      rec = DecodeFpRecord(
          std::span<const std::uint8_t, kFpRecordSize>(states->data() + k * kFpRecordSize, kFpRecordSize));
      MovePoint(rec, PointEvent::Start);
      rec.lockId = 0;
    }
  } else {
    records.fill(DefaultFpRecord());
  }
  // The files the store had to create are there (or their failure known) before a POS
  // is served.
  files_.Drain();
  storageOk_ = StorageOk();
}

// An invalid number gives 0, the same value as fpsUnconfigured, so a caller cannot tell the two
// apart.
std::uint8_t Forecourt::GetFpState(int fpid) const {
  const TFpRecord* r = tables_.fpTable.Find(fpid);
  return r ? r->state : 0;
}

std::uint8_t Forecourt::GetFpSubState(int fpid) const {
  const TFpRecord* r = tables_.fpTable.Find(fpid);
  return r ? r->substates : 0;
}

void Forecourt::SetFpSubstate(int fpid, int pos, bool value) {
  TFpRecord* r = Find(fpid);
  // Bit shifts by pos and narrows to a byte, so only 0..7 name a substate.
  if (!r || pos < 0 || pos > 7) return;
  if (value)
    r->substates |= Bit(pos);
  else
    r->substates &= static_cast<std::uint8_t>(~Bit(pos));
}

void Forecourt::AddPumpTotal(int fpid, int nozzle, std::uint32_t total) {
  TFpRecord* r = Find(fpid);
  if (!r || nozzle < 1 || nozzle > kNozzles) return;
  r->pumpTotals[static_cast<std::size_t>(nozzle - 1)] += total;  // modulo 2^32
}

PointMove Forecourt::Move(int fpid, PointEvent event, std::uint8_t grade) {
  TFpRecord* r = Find(fpid);
  return r ? MovePoint(*r, event, grade) : PointMove{};
}

PointMove Forecourt::Act(int fpid, PointEvent event) {
  const PointMove m = Move(fpid, event);
  if ((m.actions & kTellPumps) != 0 && fstop) fstop(static_cast<std::uint8_t>(fpid));
  if ((m.actions & kAnnounce) != 0) StateChange(fpid);
  return m;
}

bool Forecourt::Takes(int fpid, PointEvent event) const {
  const TFpRecord* r = tables_.fpTable.Find(fpid);
  return r && NextPoint(r->state, r->substates, event).taken;
}

// A nozzle counts as fitted when it has a grade; grade 0 means none.
int Forecourt::GetNozzleCount(int fpid) const {
  const TFpRecord* r = tables_.fpTable.Find(fpid);
  if (!r) return 0;
  int n = 0;
  for (std::uint8_t g : r->nozzleGrades) n += g > 0 ? 1 : 0;
  return n;
}

// Sums only nozzles that have a grade, so a total left on a nozzle without one is not included.
// The sum wraps modulo 2^32 like the totals themselves.
std::uint32_t Forecourt::GetFpVolumeTotal(int fpid) const {
  const TFpRecord* r = tables_.fpTable.Find(fpid);
  if (!r) return 0;
  std::uint32_t sum = 0;
  for (int n = 0; n < kNozzles; ++n)
    if (r->nozzleGrades[static_cast<std::size_t>(n)] > 0) sum += r->volumeTotals[static_cast<std::size_t>(n)];
  return sum;
}

std::vector<std::uint8_t> Forecourt::StatesImage() const {
  std::vector<std::uint8_t> out(kFpRecordSize * kFpCount);
  for (int k = 0; k < kFpCount; ++k) {
    TFpRecord rec = tables_.fpTable.records()[static_cast<std::size_t>(k)];
    rec.substates &= static_cast<std::uint8_t>(~unsaved_[static_cast<std::size_t>(k)]);
    EncodeFpRecord(rec, std::span<std::uint8_t, kFpRecordSize>(out.data() + k * kFpRecordSize, kFpRecordSize));
  }
  return out;
}

std::uint64_t Forecourt::Submit(std::vector<FileWrite> batch, bool told) {
  const std::uint64_t number = files_.Add(std::move(batch));
  if (told) WaitFor(number);
  return number;
}

void Forecourt::Written(const WriterReport& report) {
  settled_ = std::max(settled_, report.stopped != 0 ? report.tried : report.done);
  for (const WriterReport::File& f : report.files) {
    if (f.why.empty())
      problems_.erase(f.name);
    else
      problems_[f.name] = f.why;
  }
  store_.Written(report);
  StorageMayHaveChanged();
  if (onWritten) onWritten(settled_);
}

void Forecourt::SaveFpStates() {
  const std::string why = files_.WriteNow({FileWrite::Whole(dataDir_ / "fp.states", StatesImage(), true, true)});
  if (!why.empty()) throw EInOutError(why);
}

void Forecourt::SaveFpStatesOrKeep() {
  // The table in memory is what the POS is told; the file follows when it can.
  Submit({FileWrite::Whole(dataDir_ / "fp.states", StatesImage(), true, true)}, true);
}

void Forecourt::SaveStateFile(const std::string& name, std::vector<std::uint8_t> bytes, bool durable) {
  Submit({FileWrite::Whole(dataDir_ / name, std::move(bytes), durable, true)}, false);
}

void Forecourt::ReplaceStateFile(const std::string& name, std::span<const std::uint8_t> bytes) {
  // In place at once (renamed over the old one: never torn), so that whoever reads it
  // next finds it; on the disk once the writer has flushed it.
  const std::filesystem::path path = dataDir_ / name;
  WriteFileAtomically(path, bytes, false);
  Submit({FileWrite::Flush(path)}, true);
}

std::string Forecourt::StorageProblem() const {
  std::string out;
  const auto add = [&](const std::string& why) {
    if (why.empty() || out.find(why) != std::string::npos) return;
    out += (out.empty() ? "" : "; ") + why;
  };
  for (const auto& [file, why] : problems_) add(why);
  if (const std::size_t n = store_.waiting(); n > 0)
    add(std::to_string(n) + (n == 1 ? " sale waits" : " sales wait") + " in memory to be written");
  return out;
}

bool Forecourt::RetryStorage(bool wait) {
  files_.Retry();
  if (wait) files_.Drain();
  StorageMayHaveChanged();
  return StorageOk();
}

void Forecourt::SetWriteProblem(const std::string& file, const std::string& why) {
  if (why.empty())
    problems_.erase(file);
  else
    problems_[file] = why;
  StorageMayHaveChanged();
}

void Forecourt::StorageMayHaveChanged() {
  const bool ok = StorageOk();
  if (ok == storageOk_) return;
  storageOk_ = ok;
  if (onStorageChanged) onStorageChanged();
}

// Replaces the point's earlier mask rather than adding to it, so 0 lets all bits be saved again.
// The record itself is not touched; setting or clearing the live bits is up to the caller.
void Forecourt::SetUnsavedSubstates(int fpid, std::uint8_t bits) {
  if (FpTable::Valid(fpid)) unsaved_[static_cast<std::size_t>(fpid - 1)] = bits;
}

void Forecourt::Broadcast(const TData& body) { sink_.BroadCastAdd(wire::EncodeFrame(body), false); }

void Forecourt::StateChange(int fpid) {
  const TFpRecord* r = Find(fpid);
  if (!r) return;
  Broadcast(FpStatusBody(0x02, fpid, *r, tables_.unsoFpStatusMode));
  if (observer) observer->OnStatusBroadcast(fpid);
}

void Forecourt::StateChange(wire::Peer& peer, int fpid) {
  if (const TFpRecord* r = Find(fpid))
    sink_.SendToClient(peer, wire::EncodeFrame(FpStatusBody(0x02, fpid, *r, tables_.unsoFpStatusMode)));
}

void Forecourt::ConfigChange(wire::Peer& peer, int num) {
  sink_.SendToClient(peer, wire::EncodeFrame(ConfigBody(num)));
}

std::uint16_t Forecourt::AddTransaction(int fpid, std::uint8_t gradeid, std::int32_t price, std::int32_t money,
                                        std::uint8_t OptionNo, TDateTime startdatetime, std::int32_t Volume) {
  TFpRecord* r = Find(fpid);
  if (!r) return 0;
  const TTransRecord t{gradeid, price, money, OptionNo, startdatetime, Now(), Volume};
  // Stored, or kept in memory until it can be: the sale is booked either way. What tells
  // of it from here on waits for its record to be on disk.
  r->transSeqNo = store_.StoreTransaction(t, fpid);
  WaitFor(store_.WriteOf(r->transSeqNo));
  if (salesBooked) ++*salesBooked;
  try {
    BroadCastTransaction(fpid);
  } catch (const EConvertError&) {
    // A figure that does not fit the message (a negative amount) is reported; the sale
    // is stored and is still booked and saved below.
    HandleUncaughtException(std::current_exception());
  }
  if (observer) observer->OnSale(fpid, r->transSeqNo, Volume, money);
  // A nozzle outside 1..5 changes no totals.
  if (OptionNo >= 1 && OptionNo <= kNozzles) {
    const auto n = static_cast<std::size_t>(OptionNo - 1);
    r->volumeTotals[n] += static_cast<std::uint32_t>(Volume);
    if (r->nozzleGrades[n] != gradeid) {
      // The nozzle now sells another grade: its volume total starts again.
      if (r->nozzleGrades[n] > 0) r->volumeTotals[n] = 0;
      r->nozzleGrades[n] = gradeid;
    }
    r->moneyTotal += static_cast<std::uint32_t>(money);
  }
  r->lockId = 0;
  SaveFpStatesOrKeep();
  return r->transSeqNo;
}

bool Forecourt::ClearPoint(int fpid) {
  TFpRecord* r = Find(fpid);
  if (!r) return false;
  const TFpRecord before = *r;
  MovePoint(*r, PointEvent::Rest);
  r->substates |= unsaved_[static_cast<std::size_t>(fpid - 1)];
  r->lockId = 0;
  r->transSeqNo = r->prevTransSeqNo = r->olderTransSeqNo = 0;
  r->gradeid = 0;
  return !(*r == before);
}

StoredSale Forecourt::Described(int n, int storedFp, const TTransRecord& rec) const {
  StoredSale sale{n, storedFp, rec, "cleared"};
  // A sale still in a point's buffers says its state there; one stored before points
  // were kept beside the ring takes its point from those buffers.
  const auto& records = tables_.fpTable.records();
  for (int p = 1; p <= kConfigurableFps; ++p) {
    const TFpRecord& r = records[static_cast<std::size_t>(p - 1)];
    if (storedFp != 0 && storedFp != p) continue;
    if (r.transSeqNo == n) {
      sale.fp = p;
      sale.state = r.lockId != 0 ? "locked" : "buffered";
      break;
    }
    if (storedFp == 0 && (r.prevTransSeqNo == n || r.olderTransSeqNo == n)) {
      sale.fp = p;
      break;
    }
  }
  return sale;
}

std::vector<StoredSale> Forecourt::RecentSales(int fp, int last) const {
  std::vector<StoredSale> out;
  if (last <= 0) return out;
  if (fp == 0) {
    store_.VisitNewest([&](int n, int storedFp, const TTransRecord& rec) {
      out.push_back(Described(n, storedFp, rec));
      return static_cast<int>(out.size()) < last;
    });
    return out;
  }
  // The point's own sales, newest first, and those of its buffers that the side file
  // gives no point (stored before it was kept), in the order of the ring.
  store_.VisitNewestOf(fp, [&](int n, const TTransRecord& rec) {
    out.push_back(Described(n, fp, rec));
    return static_cast<int>(out.size()) < last;
  });
  if (const TFpRecord* r = FpTable::Valid(fp) ? tables_.fpTable.Find(fp) : nullptr) {
    for (int n :
         {static_cast<int>(r->transSeqNo), static_cast<int>(r->prevTransSeqNo), static_cast<int>(r->olderTransSeqNo)}) {
      if (n == 0 || !store_.Holds(n) || store_.PointOf(n) != 0) continue;
      if (std::any_of(out.begin(), out.end(), [&](const StoredSale& s) { return s.trans == n; })) continue;
      TTransRecord rec;
      store_.ReadTransaction(n, rec);
      const StoredSale sale = Described(n, 0, rec);
      if (sale.fp == fp) out.push_back(sale);
    }
  }
  const int counter = store_.NextNumber();
  const auto age = [&](int n) { return ((counter - 1 - n) % kMaxTransactions + kMaxTransactions) % kMaxTransactions; };
  std::stable_sort(out.begin(), out.end(),
                   [&](const StoredSale& a, const StoredSale& b) { return age(a.trans) < age(b.trans); });
  if (static_cast<int>(out.size()) > last) out.resize(static_cast<std::size_t>(last));
  return out;
}

void Forecourt::ClearTransaction(int fpid, bool freeBuffer) {
  TFpRecord* r = Find(fpid);
  if (!r) return;
  r->lockId = 0;
  r->olderTransSeqNo = r->prevTransSeqNo;
  r->prevTransSeqNo = r->transSeqNo;
  r->transSeqNo = 0;
  r->gradeid = 0;
  MovePoint(*r, freeBuffer ? PointEvent::Clear : PointEvent::ClearToAuthorise);
  SaveFpStatesOrKeep();
}

void Forecourt::BroadCastTransaction(int fpid) {
  const TFpRecord* r = Find(fpid);
  if (!r) return;
  TTransRecord t;
  ReadTransaction(r->transSeqNo, t);
  Broadcast(TransactionBody(fpid, r->transSeqNo, r->lockId, t.Volume, t.money));
}

void Forecourt::ReadTransaction(int n, TTransRecord& rec) const {
  store_.ReadTransaction(n, rec);
  WaitFor(store_.WriteOf(n));
}

void Forecourt::EmergencyStop(int fpid, int posid, bool activate) {
  if (fpid == 0) {
    for (int k = 1; k <= fnlines; ++k) EmergencyStop(k, posid, activate);
    return;
  }
  Act(fpid, activate ? PointEvent::EmergencyStop : PointEvent::EmergencyRelease);
}

void Forecourt::SetOpenState(int fpid, PointEvent event) {
  if (fpid == 0) {
    for (int k = 1; k <= kOpenCloseAllCount; ++k) SetOpenState(k, event);
    return;
  }
  Act(fpid, event);
}

void Forecourt::OpenFP(int fpid) { SetOpenState(fpid, PointEvent::Open); }

void Forecourt::CloseFP(int fpid) { SetOpenState(fpid, PointEvent::Close); }

}  // namespace vantor::forecourt
