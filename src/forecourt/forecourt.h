#pragma once
// Operations on the forecourt tables: the state setters and getters, the status and
// configuration notifications, transactions, and the open, close and emergency-stop
// operations. Messages leave through a MessageSink (the protocol server's channels).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/state_writer.h"
#include "common/types.h"
#include "forecourt/state_writes.h"
#include "forecourt/callbacks.h"
#include "forecourt/forecourt_tables.h"
#include "forecourt/point_states.h"
#include "forecourt/transaction_store.h"
#include "wire/traffic_observer.h"

namespace vantor::wire {
class Peer;
}

namespace vantor::forecourt {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Sends a frame to every client of the broadcast channel.
  virtual void BroadCastAdd(const TData& frame, bool oncemore) = 0;
  // Sends a frame to one peer.
  virtual void SendToClient(wire::Peer& peer, const TData& frame) = 0;
};

// A stored sale as a list shows it: its number, its point (0 when no point's buffers name
// it any longer) and its state: "buffered" (waiting in the point's buffer), "locked" (a
// POS holds it) or "cleared".
struct StoredSale {
  int trans = 0;
  int fp = 0;
  TTransRecord record;
  const char* state = "cleared";
};

class Forecourt {
 public:
  // threadedWrites: the state files are written by a thread of their own (the program's
  // way: see OutputWaitsFor); otherwise each write is done before the operation returns.
  Forecourt(ForecourtTables& tables, std::filesystem::path dataDir, MessageSink& sink, bool threadedWrites = false);

  // Loads "grades", opens the transaction files and loads "fp.states", in this order.
  void LoadStateFiles();

  ForecourtTables& tables() { return tables_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  TransactionStore& store() { return store_; }
  TFpRecord* Find(int fpid) { return tables_.fpTable.Find(fpid); }

  // Every operation ignores fuelling-point numbers outside 1..32.
  std::uint8_t GetFpState(int fpid) const;
  std::uint8_t GetFpSubState(int fpid) const;
  void SetFpSubstate(int fpid, int pos, bool value);
  void AddPumpTotal(int fpid, int nozzle, std::uint32_t total);

  // Moves point fpid through its state machine (point_states.h) and stores the result;
  // `grade` is the lifted nozzle's, for a move that takes it. Sends nothing: the mover
  // carries out the move's actions. Not taken for a point outside 1..32.
  PointMove Move(int fpid, PointEvent event, std::uint8_t grade = 0);
  // The same, with the move's actions carried out here: the simulator told (fstop), then
  // the status broadcast. For the moves the requests and the site make.
  PointMove Act(int fpid, PointEvent event);
  // Whether point fpid, as it stands, takes the event.
  bool Takes(int fpid, PointEvent event) const;
  int GetNozzleCount(int fpid) const;
  std::uint32_t GetFpVolumeTotal(int fpid) const;
  // Writes "fp.states" with every record, without the substate bits marked unsaved, and
  // waits for it (and for what was handed to the writer before). Throws EInOutError when
  // it cannot.
  void SaveFpStates();
  // The same for an operation that must go on whatever the disk does: handed to the
  // writer; a failed write is kept as a storage problem and done again by RetryStorage.
  void SaveFpStatesOrKeep();
  // Hands a state file other than the forecourt's own (the running fuellings) to the
  // writer, whole, in order with the others; a failure shows as a storage problem.
  void SaveStateFile(const std::string& name, std::vector<std::uint8_t> bytes, bool durable);
  // Replaces a state file that is read as soon as it is written, and whose failure the
  // caller must know at once (the prices of a price change): replaced now, whole (throws
  // EInOutError when it cannot, nothing changed then), and flushed to disk by the writer,
  // in order with the others. What the POS is told of it waits for the flush (see
  // OutputWaitsFor).
  void ReplaceStateFile(const std::string& name, std::span<const std::uint8_t> bytes);

  // What the data folder is to the state files. A write that failed (a full disk, a
  // folder gone) leaves what it was to write in memory (sales, the points' states) and
  // a problem, until RetryStorage writes it. While there is one, no sale can be stored
  // for sure, and authorisations are refused. A write under way is no problem.
  bool StorageOk() const { return problems_.empty() && store_.waiting() == 0; }
  // What is wrong ("cannot write fp.states.tmp~: No space left on device; 2 sales wait
  // in memory"), empty when all is written.
  std::string StorageProblem() const;
  std::size_t SalesWaiting() const { return store_.waiting(); }
  // Writes what waits; true when nothing waits any more. Without `wait` the writer's
  // thread does it and tells later (the answer is what was known before).
  bool RetryStorage(bool wait = false);
  // A writer of another state file tells whether its last write failed (why) or went
  // through (an empty text); also a file that cannot be read (the running fuellings).
  void SetWriteProblem(const std::string& file, const std::string& why);

  // What the POS is told while an operation is handled waits for the state files it
  // wrote: the number of the writer's batch that what is sent now waits for, 0 when
  // nothing waits (the batch is done, or nothing was written). A sale booked, a sale
  // cleared, the points' states saved, new prices, and a read of a sale whose record is
  // not on disk yet, make what follows in the same handling wait for their write; a new
  // handling (BeginHandling) starts with nothing to wait for.
  std::uint64_t OutputWaitsFor() const { return waitsFor_ > settled_ ? waitsFor_ : 0; }
  void BeginHandling() { waitsFor_ = 0; }
  // Told, after each report of the writer, the newest batch done (written, or failed and
  // kept as a storage problem).
  std::function<void(std::uint64_t)> onWritten;
  // Returns once the writer has done what it was handed (or found it cannot), with what
  // it did told.
  void WaitForWrites() { files_.Drain(); }
  // The writes of the state files (tests pause them to stand for a disk that does not
  // answer).
  StateWrites& files() { return files_; }
  // Told whenever StorageOk() changes, from the operation that changed it.
  std::function<void()> onStorageChanged;
  // Substate bits of a point that no save may carry: those an injected fault holds, so
  // that a start after a crash is never left with a fault nobody switched on.
  void SetUnsavedSubstates(int fpid, std::uint8_t bits);

  // Status notifications: the point's status as it stands, broadcast or sent to one peer.
  // What changes a status is a move (Move, Act).
  void StateChange(int fpid);
  void StateChange(wire::Peer& peer, int fpid);
  void ConfigChange(wire::Peer& peer, int num);

  // Transactions. AddTransaction returns the number the sale was stored under (0 for a
  // point number outside 1..32, when nothing is stored).
  std::uint16_t AddTransaction(int fpid, std::uint8_t gradeid, std::int32_t price, std::int32_t money,
                               std::uint8_t OptionNo, TDateTime startdatetime, std::int32_t Volume);
  void BroadCastTransaction(int fpid);
  // Reads sale n (see TransactionStore::ReadTransaction); what is sent after it in the
  // same handling waits for its record to be on disk.
  void ReadTransaction(int n, TTransRecord& rec) const;
  // Brings point fpid to a clean rest: Idle, supervised, with a free buffer and active
  // grades (and the bits a fault holds), no sale in its buffers, no lock, no grade, no
  // preset. Totals and nozzles stay. Returns whether the record changed. Saves and sends
  // nothing.
  bool ClearPoint(int fpid);
  // The latest stored sales, newest first: at most `last`, of point fp only unless fp is 0.
  std::vector<StoredSale> RecentSales(int fp, int last) const;
  // Settles the buffered sale of a point: the buffer shifts (current to previous to
  // older, current 0), the lock and the point's grade and preset end, the buffer is free
  // again and the main state follows (StateAfterClear); then "fp.states" is saved with
  // the whole change. Sends nothing. Without freeBuffer (the controller's own clear) the
  // buffer's bit, the lock bit and the state are left to the authorisation that follows.
  void ClearTransaction(int fpid, bool freeBuffer = true);

  // Fuelling-point control. fpid 0: EmergencyStop acts on 1..fnlines, OpenFP and
  // CloseFP on 1..8.
  void EmergencyStop(int fpid, int posid, bool activate);
  void OpenFP(int fpid);
  void CloseFP(int fpid);

  std::uint8_t fnlines = 0;
  TFuncLineAction fstop;
  // Told of every status broadcast and every booked sale; null when nobody watches.
  wire::TrafficObserver* observer = nullptr;
  // Counts every booked sale, when set (the server's counters).
  std::uint64_t* salesBooked = nullptr;

 private:
  void Broadcast(const TData& body);
  void SetOpenState(int fpid, PointEvent event);
  // Tells onStorageChanged when StorageOk() is no longer what it was.
  void StorageMayHaveChanged();
  // A stored sale as a list shows it, with the point and state its buffers give it.
  StoredSale Described(int n, int storedFp, const TTransRecord& rec) const;
  // "fp.states" as the table holds it now.
  std::vector<std::uint8_t> StatesImage() const;
  // Adds writes to this turn's; `told`: what is sent after them in this handling waits
  // for them.
  std::uint64_t Submit(std::vector<FileWrite> batch, bool told);
  void WaitFor(std::uint64_t batch) const {
    if (batch > waitsFor_) waitsFor_ = batch;
  }
  void Written(const WriterReport& report);

  ForecourtTables& tables_;
  std::filesystem::path dataDir_;
  MessageSink& sink_;
  StateWrites files_;  // before the store, which writes through it
  TransactionStore store_;
  std::array<std::uint8_t, kFpCount> unsaved_{};
  std::map<std::string, std::string> problems_;  // by file, why its last write failed
  bool storageOk_ = true;                        // as last told
  std::uint64_t settled_ = 0;                    // the newest batch done (written or failed)
  mutable std::uint64_t waitsFor_ = 0;           // what the handling in hand waits for
};

}  // namespace vantor::forecourt
