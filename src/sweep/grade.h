#pragma once
// How a POS came out of one cell of the sweep, from what the cell left when its steps were
// over (before the forecourt is put back): recovered (the sale completed and cleared
// within the bound, no lock left, no sale cleared twice, no finding), recovered with
// findings, did not recover (with what was left: a stuck lock, an uncleared sale, a
// customer never served, no reconnection, a sale cleared twice, a sale booked wrong), or
// not applicable (the fault never acted: the POS sent no such request in that sale).
// Pure.
#include <cstdint>
#include <string>
#include <vector>

#include "report/result.h"

namespace vantor::sweep {

inline constexpr const char* kRecovered = "recovered";
inline constexpr const char* kRecoveredWithFindings = "recoveredWithFindings";
inline constexpr const char* kDidNotRecover = "didNotRecover";
inline constexpr const char* kNotApplicable = "notApplicable";

struct SeenSale {
  int trans = 0;
  std::string state;  // buffered, locked, cleared (by a POS), overwritten
  int lockedBy = 0;   // the POS holding its lock, when locked
};

struct SeenFinding {
  std::string code;
  std::string detail;
};

// What a cell left, as the sweep looked at it.
struct Observed {
  std::string request;
  std::string fault;          // the sweep's kind ("noReply")
  bool faultActed = false;    // the fault aimed at the request acted
  bool breaksLink = false;    // the kind closes the POS's link or leaves it half open
  bool reconnected = false;   // a POS connection other than the one the fault took is open
  bool rejectionOwn = false;  // the fault is a rejection: its own request-refused is no finding of the POS
  int fp = 0;
  std::string pointState;             // the point's state at the end
  std::vector<SeenSale> sales;        // the sales of the point since the cell began, newest first
  std::string bookingFailure;         // the POS's answer for what it booked was wrong or missing
  std::string failure;                // the cell's failing step, if one failed
  std::vector<SeenFinding> findings;  // raised while the cell ran
  std::int64_t ms = 0;
};

report::SweepCell Grade(const Observed& o);

// A cell that does not apply, with the reason.
report::SweepCell NotApplicableCell(const std::string& request, const std::string& fault, const std::string& why);

// "12.3 s".
std::string Seconds(std::int64_t ms);

}  // namespace vantor::sweep
