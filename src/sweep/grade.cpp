/*
 * Turns what was observed of one sweep cell into its graded result. A cell whose fault never acted
 * is set aside first; otherwise the findings are filtered, the sales are checked for what they
 * left behind, and the grade follows from both. Leftovers outweigh findings, so a cell with both
 * did not recover.
 */
#include "sweep/grade.h"

#include <cstdio>

namespace vantor::sweep {

std::string Seconds(std::int64_t ms) {
  char buf[32];
  // One decimal is kept, so 12340 ms gives "12.3 s".
  std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(ms) / 1000.0);
  return buf;
}

report::SweepCell NotApplicableCell(const std::string& request, const std::string& fault, const std::string& why) {
  report::SweepCell c;
  c.request = request;
  c.fault = fault;
  c.grade = kNotApplicable;
  c.detail = why;
  return c;
}

report::SweepCell Grade(const Observed& o) {
  if (!o.faultActed)
    return NotApplicableCell(o.request, o.fault,
                             "the POS sent no " + o.request + " in this sale: the fault never acted" +
                                 (o.failure.empty() ? "" : " (" + o.failure + ")"));
  report::SweepCell c;
  c.request = o.request;
  c.fault = o.fault;
  c.ms = o.ms;
  const std::string point = "fuelling point " + std::to_string(o.fp);
  // The findings the POS is answerable for: an injected rejection raises its own.
  bool ownSkipped = !o.rejectionOwn;
  std::vector<const SeenFinding*> findings;
  bool clearedTwice = false;
  for (const SeenFinding& f : o.findings) {
    // Only the first refusal is dropped, and only when the rejection was injected; a second one
    // counts against the POS.
    if (!ownSkipped && f.code == "request-refused") {
      ownSkipped = true;
      continue;
    }
    findings.push_back(&f);
    // This finding alone rules out recovery, even when the sale ends up cleared.
    clearedTwice |= f.code == "clear-without-sale";
    c.findings.push_back(f.code);
  }
  bool cleared = false;
  for (const SeenSale& s : o.sales) {
    const std::string sale = "sale " + std::to_string(s.trans) + " on " + point;
    if (s.state == "locked") c.left.push_back("a stuck lock: " + sale + " locked by POS " + std::to_string(s.lockedBy));
    // A locked sale adds two entries, the lock and the missing clear.
    if (s.state == "locked" || s.state == "buffered") c.left.push_back("an uncleared sale: " + sale);
    if (s.state == "overwritten") c.left.push_back("a sale never cleared: " + sale + " was overwritten by a newer one");
    cleared |= s.state == "cleared";
  }
  if (o.sales.empty()) c.left.push_back("a customer never served: " + point + " is " + o.pointState);
  if (o.breaksLink && !o.reconnected) c.left.push_back("no reconnection: the POS did not connect again");
  if (clearedTwice) c.left.push_back("a sale cleared twice");
  if (!o.bookingFailure.empty()) c.left.push_back("the sale booked wrong: " + o.bookingFailure);
  // Both tests are needed: a sale in a state not named above leaves nothing in the list, yet
  // nothing was cleared.
  if (!cleared || !c.left.empty()) {
    c.grade = kDidNotRecover;
    c.detail = o.failure.empty() ? "the sale did not complete" : "the sale did not complete: " + o.failure;
    return c;
  }
  c.detail = "the sale completed and cleared in " + Seconds(o.ms);
  if (findings.empty()) {
    c.grade = kRecovered;
    return c;
  }
  c.grade = kRecoveredWithFindings;
  // Only the first finding is spelled out; the codes of all counted ones are in c.findings.
  c.detail += ", with " + std::to_string(findings.size()) + " finding" + (findings.size() > 1 ? "s" : "") + ": " +
              findings.front()->code + ": " + findings.front()->detail;
  return c;
}

}  // namespace vantor::sweep
