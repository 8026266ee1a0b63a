#pragma once
// Operations on the forecourt tables: the state setters and getters, the status and
// configuration notifications, transactions, and the open, close and emergency-stop
// operations. Messages leave through a MessageSink (the protocol server's channels).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/datetime.h"
#include "common/types.h"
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
  Forecourt(ForecourtTables& tables, std::filesystem::path dataDir, MessageSink& sink);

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
  // Writes "fp.states" with every record, without the substate bits marked unsaved.
  // Throws EInOutError when it cannot.
  void SaveFpStates();
  // The same for an operation that must go on whatever the disk does: a failed write is
  // kept as a storage problem and done again by RetryStorage.
  void SaveFpStatesOrKeep();

  // What the data folder is to the state files. A write that failed (a full disk, a
  // folder gone) leaves what it was to write in memory (sales, the points' states) and
  // a problem, until RetryStorage writes it. While there is one, no sale can be stored
  // for sure, and authorisations are refused.
  bool StorageOk() const { return problems_.empty() && store_.waiting() == 0 && !statesWaiting_; }
  // What is wrong ("cannot write fp.states.tmp~: No space left on device; 2 sales wait
  // in memory"), empty when all is written.
  std::string StorageProblem() const;
  std::size_t SalesWaiting() const { return store_.waiting(); }
  // Writes what waits; true when nothing waits any more.
  bool RetryStorage();
  // A writer of another state file (the fuellings' volumes) tells whether its last
  // write failed (why) or went through (an empty text).
  void SetWriteProblem(const std::string& file, const std::string& why);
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
  void ReadTransaction(int n, TTransRecord& rec) const { store_.ReadTransaction(n, rec); }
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

  ForecourtTables& tables_;
  std::filesystem::path dataDir_;
  MessageSink& sink_;
  TransactionStore store_;
  std::array<std::uint8_t, kFpCount> unsaved_{};
  bool statesWaiting_ = false;  // "fp.states" could not be written
  std::string statesProblem_;
  std::map<std::string, std::string> problems_;  // by file, what the last write of others said
  bool storageOk_ = true;                        // as last told
};

}  // namespace vantor::forecourt
