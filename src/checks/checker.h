#pragma once
// The checks: they watch every POS connection and the forecourt's frames and keep the
// findings of what a POS did wrong. They are fed the frames as the journal sees them
// (decoded once), the connections coming and going, and the time (from a clock the owner
// chooses, so that tests can let minutes pass at once); they ask the owner only for the
// facts of a point when a request was refused.
//
// A healthy POS (it logs on, authorises calling points, reads and clears every sale,
// lets the broadcasts tell it the states) raises none.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "checks/finding.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::checks {

// At most this many findings are kept; the oldest go first.
inline constexpr std::size_t kMaxFindings = 1000;

// What the owner knows of a point when a request for it was refused.
struct PointFacts {
  bool configured = false;
  int state = -1;  // main state
  int lock = 0;    // the POS holding the point's lock, 0 for none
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
    // Status requests: the second being counted and how many came in it; the run of
    // seconds over the bound that ended with lastOver.
    std::int64_t second = -1;
    int polls = 0;
    std::int64_t lastOver = -2;
    int overRun = 0;
    bool stormSaid = false;
    std::vector<std::uint64_t> pollSeqs;
  };
  struct Sale {
    int fp = 0;
    int trans = 0;
    std::int64_t since = 0;
    std::uint64_t seq = 0;
    bool watched = false;  // a POS was logged on when it was broadcast
    bool said = false;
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
  void CountPoll(const SeenFrame& f, Connection& c);
  int LoggedOn() const;

  Points points_;
  Sink sink_;
  Thresholds thresholds_;
  std::deque<Finding> findings_;
  int nextId_ = 1;
  std::map<std::string, Connection, std::less<>> connections_;
  std::map<std::string, Address, std::less<>> addresses_;
  std::map<int, Point> points_seen_;
  std::vector<Sale> sales_;
  std::map<int, Lock> locks_;
  std::string handling_;  // the client whose request is being answered
};

// The name of a main state ("Calling").
std::string StateName(int state);

}  // namespace vantor::checks
