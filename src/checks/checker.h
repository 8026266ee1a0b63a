#pragma once
// The checks: they watch every POS connection and the forecourt's frames and keep the
// findings of what a POS did wrong. They are fed the frames as the journal sees them
// (decoded once), the connections coming and going, and the time (from a clock the owner
// chooses, so that tests can let minutes pass at once); they ask the owner only for the
// facts of a point when a request was refused.
//
// A healthy POS (it logs on, authorises calling points, reads and clears every sale,
// lets the broadcasts tell it the states) raises none. Time is the POS's: every bound is
// judged on the owner's clock (real time), whatever speed the pumps run at.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "checks/finding.h"
#include "checks/sale_ledger.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::checks {

// At most this many findings are kept; the oldest go first.
inline constexpr std::size_t kMaxFindings = 1000;

// What the owner knows of a point when a request for it was refused.
struct PointFacts {
  bool configured = false;
  int state = -1;     // main state
  int lock = 0;       // the POS holding the point's lock, 0 for none
  int buffered = -1;  // the sale in the point's buffer, 0 for none, -1 when not known
};

// What a scenario's prompt asked a POS to do, so that the checks can tell how long the
// POS took: the first request of one of these names (for the point, or for every point)
// that comes after `sinceMs` carries it out.
struct ExpectedAction {
  int prompt = 0;
  std::string what;  // "preset on fuelling point 2"
  std::vector<std::string> requests;
  int fp = 0;  // 0: any point
  std::int64_t sinceMs = 0;
};

// One frame as the checks see it.
struct SeenFrame {
  std::uint64_t seq = 0;  // its journal entry
  std::int64_t timeMs = 0;
  int channel = 0;
  std::string_view client;  // "address:port"; empty for a broadcast
  bool received = false;    // from the POS
  const wire::DecodedFrame& decoded;
};

class Checker {
 public:
  using Points = std::function<PointFacts(int fp)>;
  using Sink = std::function<void(Finding&)>;

  // `sink` gets each new finding as it is made (and may set its entries); `points`
  // answers for a point.
  Checker(Points points, Sink sink) : points_(std::move(points)), sink_(std::move(sink)) {}

  const Thresholds& thresholds() const { return thresholds_; }
  void SetThresholds(const Thresholds& t) { thresholds_ = t; }

  void OnConnection(std::string_view client, int channel, bool connected, std::int64_t nowMs);
  void OnFrame(const SeenFrame& f);
  // Judges what depends on time passing: sales not cleared, locks held, calling points.
  void Tick(std::int64_t nowMs);
  // The forecourt was brought back to a clean state: its stored sales, locks and calls are
  // gone, and nothing is said of them any more (a clear the POS sends for a deleted sale
  // included).
  void ForecourtCleared();
  // A prompt asks a POS to act; ForgetActions drops those not yet carried out.
  void ExpectAction(ExpectedAction action);
  void ForgetActions() { actions_.clear(); }
  // Whether a POS cleared that sale (one overwritten by a newer sale was not cleared).
  bool ClearedByPos(int fp, int trans) const { return ledger_.ClearedByPos(fp, trans); }

  const std::deque<Finding>& findings() const { return findings_; }
  // Forgets the findings; what is being watched stays watched (a finding already raised
  // is not raised again). Ids keep growing.
  void Clear() { findings_.clear(); }
  // The connections are gone without a word (the server was recreated).
  void ConnectionsGone();

 private:
  struct Connection {
    int channel = 0;
    bool loggedOn = false;
    bool noLogonSaid = false;
    // The last request, for the refusal that may answer it.
    std::string request;
    int requestFp = -1;
    std::uint64_t requestSeq = 0;
    int requestTrans = 0;
    // The point's buffered sale when the connection's last clear came.
    int clearBuffered = -1;
    // Status requests for each point within the sliding window (time, seq).
    struct Polls {
      std::deque<std::pair<std::int64_t, std::uint64_t>> within;
      bool said = false;
    };
    std::map<int, Polls> polls;
  };
  struct Lock {
    int pos = 0;
    int trans = 0;
    std::string client;
    std::int64_t since = 0;
    std::uint64_t seq = 0;
    bool said = false;
  };
  struct Point {
    int state = -1;
    std::int64_t callingSince = 0;
    std::uint64_t statusSeq = 0;
    bool said = false;
    bool acted = false;  // a POS authorised it during this call
  };
  struct Address {
    std::deque<std::int64_t> opened;
    bool said = false;
  };

  void Raise(std::string code, Severity severity, std::int64_t nowMs, std::string_view client, int fp, int trans,
             std::string detail, std::vector<std::uint64_t> entries);
  // A request the program handles, under its message's name (a frame with a wrong
  // checksum or length is handled as the request it carries, and recorded so).
  void OnRequest(const SeenFrame& f, Connection& c, const std::string& name);
  void OnRefusal(const SeenFrame& f);
  void OnPointState(const SeenFrame& f);
  void OnBroadcast(const SeenFrame& f);
  void OnClearNotice(const SeenFrame& f);
  void CountPoll(const SeenFrame& f, Connection& c);
  void CheckLogon(const SeenFrame& f);
  // A request that may carry out what a calling point or a prompt waits for.
  void CheckActing(const SeenFrame& f, const std::string& name);
  int LoggedOn() const;

  Points points_;
  Sink sink_;
  Thresholds thresholds_;
  std::deque<Finding> findings_;
  int nextId_ = 1;
  std::map<std::string, Connection, std::less<>> connections_;
  std::map<std::string, Address, std::less<>> addresses_;
  std::map<int, Point> points_seen_;
  SaleLedger ledger_;
  std::map<int, Lock> locks_;
  std::vector<ExpectedAction> actions_;
  std::string handling_;  // the client whose request is being answered
};

// The name of a main state ("Calling").
std::string StateName(int state);

}  // namespace vantor::checks
