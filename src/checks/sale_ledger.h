#pragma once
// What the checks know of each point's sales, from the broadcasts and the POS's requests:
// the sale in the point's buffer, whether a POS read it after it was finished, the sales a
// POS cleared (a sale overwritten by a newer one is not among them) and those a reset of
// the forecourt deleted. Pure bookkeeping: the checker judges by it.
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <vector>

namespace vantor::checks {

// A finished sale not yet cleared by a POS.
struct OpenSale {
  int fp = 0;
  int trans = 0;
  std::int64_t since = 0;  // its transaction message
  std::uint64_t seq = 0;   // that message's journal entry
  bool watched = false;    // a POS was logged on when it was broadcast
  bool said = false;       // its sale-not-cleared finding was raised
  bool read = false;       // a POS read it after it was finished
  bool inBuffer = true;    // false once a newer sale took its place
};

// A clear a POS made, as the ledger took it.
struct SaleClear {
  int trans = 0;  // the sale it cleared; 0 when nothing was buffered
  std::uint64_t seq = 0;
  bool wasRead = true;          // the sale was read after it was finished
  std::uint64_t saleSeq = 0;    // the sale's transaction message
  bool deletedByReset = false;  // nothing buffered because a reset deleted the sale
  bool known = true;            // the ledger saw the sale finish
};

class SaleLedger {
 public:
  // Sales cleared kept per point, for "was it cleared by a POS".
  static constexpr std::size_t kClearedKept = 32;
  // Open sales kept at most (the oldest go first).
  static constexpr std::size_t kOpenKept = 1000;

  // A transaction message: a new sale in the point's buffer, or the same one told again
  // (as a logon on the broadcast channel tells every buffered sale).
  void Finished(int fp, int trans, std::int64_t nowMs, std::uint64_t seq, bool watched);
  // A POS asked for the sale (a read of that number, or the point's buffered one).
  void Read(int fp, int trans);
  void ReadBuffered(int fp);
  // A clear the controller carried out. `named` is the number the request gave, `buffered`
  // the number the point's buffer held when the request came (-1: not known).
  SaleClear Cleared(int fp, int named, int buffered, std::uint64_t seq);
  // A reset of the forecourt deleted every stored sale.
  void Reset();

  bool ClearedByPos(int fp, int trans) const;
  int Buffered(int fp) const;
  // The last clear of the point that cleared a sale (trans 0 when none).
  SaleClear LastClear(int fp) const;
  std::vector<OpenSale>& open() { return open_; }
  const std::vector<OpenSale>& open() const { return open_; }

 private:
  struct Point {
    int buffered = 0;
    std::deque<SaleClear> cleared;  // newest last
    std::set<int> deleted;          // sales a reset deleted from the buffer
    bool resetSince = false;        // a reset emptied the buffer and no sale came since
  };
  std::map<int, Point> points_;
  std::vector<OpenSale> open_;  // oldest first
};

}  // namespace vantor::checks
