/*
 * Builds fixed result values by hand, so code that takes such results can be fed without running a
 * scenario. One helper makes a frame, the next assembles a sale around such frames with a cleared
 * and an uncleared ending, and another wraps finished scenarios in a run. A separate helper fills
 * a grid of requests against faults. Times start from the constant 1700000000000, and frames and
 * steps share a scale of ten milliseconds per sequence number, so they line up and each call gives
 * the same values.
 */
#pragma once
// Results made by hand for the tests of the report: a scenario with its steps, frames
// and findings, as a run of the program leaves them.
#include <string>

#include "report/result.h"

namespace vantor::report::sample {

inline Frame F(std::uint64_t seq, const std::string& dir, const std::string& name, int fp, const std::string& summary,
               bool broadcast = false, int channel = 2) {
  Frame f;
  f.seq = seq;
  // Sequence number 5 gives 1700000000050. The step helper in the sale uses the same factor and
  // start, so changing one of them alone would move frames out of their steps.
  f.timeMs = 1700000000000 + static_cast<std::int64_t>(seq) * 10;
  f.dir = dir;
  f.channel = channel;
  f.client = broadcast ? "" : "127.0.0.1:40000";
  f.broadcast = broadcast;
  f.name = name;
  f.fp = fp;
  f.summary = summary;
  return f;
}

// A postpay sale: the point calls, the POS authorises, the sale is broadcast and (when
// `clears`) read and cleared.
inline ScenarioResult Postpay(bool clears, const std::string& file = "scenarios/01_postpay.yaml") {
  ScenarioResult s;
  s.file = file;
  s.name = "Postpay sale";
  s.state = clears ? "passed" : "failed";
  s.startMs = 1700000000000;
  s.endMs = s.startMs + 900;
  // Captures the scenario by reference, so its start time must be set before the first call. The
  // last step, from 5 to 12, runs from 50 to 120 ms after the start.
  const auto step = [&](int index, int line, const std::string& text, const std::string& status, std::uint64_t from,
                        std::uint64_t to) {
    Step st;
    st.index = index;
    st.line = line;
    st.text = text;
    st.status = status;
    st.startMs = s.startMs + static_cast<std::int64_t>(from) * 10;
    st.endMs = s.startMs + static_cast<std::int64_t>(to) * 10;
    st.startSeq = from;
    st.endSeq = to;
    st.runs = 1;
    s.steps.push_back(st);
  };
  step(0, 9, "lift {fp: 1, nozzle: 1}", "passed", 1, 2);
  step(1, 10, "expect {point: {fp: 1, state: Starting}}", "passed", 2, 5);
  step(2, 12, "expect {sale: {fp: 1, state: cleared}}", clears ? "passed" : "failed", 5, 12);
  s.frames = {F(1, "tx", "FpStatusMessage", 1, "FpStatusMessage apc=2 fp=1 state=Calling(4)", true),
              F(2, "rx", "AuthorizeRequest", 1, "AuthorizeRequest apc=2 subcode=0 fp=1 pos=1"),
              F(3, "tx", "AuthorizeReply", 1, "AuthorizeReply apc=2 fp=1"),
              F(4, "tx", "FpStatusMessage", 1, "FpStatusMessage apc=2 fp=1 state=Starting(6)", true),
              F(5, "tx", "TransactionMessage", 1, "TransactionMessage apc=2 fp=1 trans=7", true)};
  if (clears) {
    s.frames.push_back(F(6, "rx", "ReadTransRequest", 1, "ReadTransRequest apc=2 fp=1 trans=7"));
    s.frames.push_back(F(7, "rx", "ClearTransRequest", 1, "ClearTransRequest apc=2 fp=1 trans=7"));
  } else {
    // These repeat the index and line given to the third step above, and the failure text repeats
    // the line again; they must change together.
    s.failedStep = 2;
    s.failedLine = 12;
    s.failure = "line 12: expect {sale: {fp: 1, state: cleared}}: no sale on fuelling point 1 cleared within 10000 ms";
    Finding f;
    f.id = 4;
    f.code = "sale-not-cleared";
    f.severity = "error";
    f.fp = 1;
    f.trans = 7;
    f.detail = "sale 7 not cleared";
    // Points at sequence number 5, the broadcast of transaction 7.
    f.entries = {5};
    s.findings.push_back(f);
    // Takes number 8, leaving out 6 and 7, which the cleared sale uses for its read and clear. The
    // next line ties it to finding 4.
    s.frames.push_back(F(8, "check", "sale-not-cleared", 1, "sale-not-cleared: sale 7 not cleared"));
    s.frames.back().finding = 4;
  }
  s.latency = {{"AuthorizeRequest", {10, 12, 14}}};
  return s;
}

inline RunResult Run(std::vector<ScenarioResult> scenarios) {
  RunResult r;
  r.version = "1.0.0";
  r.options = {{"--speed", "100"}, {"--scenario", "scenarios/"}};
  r.startMs = 1700000000000;
  r.endMs = r.startMs + 2000;
  r.scenarios = std::move(scenarios);
  return r;
}

inline Sweep HandMadeSweep() {
  Sweep s;
  s.requests = {"AuthorizeRequest", "ReadTransRequest", "ClearTransRequest"};
  s.faults = {"noReply", "lateReply", "corrupt", "duplicate", "reorder", "reject", "cut", "halfOpen", "disconnect"};
  // Matched to the faults by position, so both lists need the same length and order.
  const char* grades[] = {"recovered", "recovered", "recoveredWithFindings", "recovered", "didNotRecover",
                          "recovered", "recovered", "didNotRecover",         "recovered"};
  for (const std::string& r : s.requests)
    for (std::size_t i = 0; i < s.faults.size(); ++i) {
      SweepCell c;
      c.request = r;
      c.fault = s.faults[i];
      // Index 5 is "reject": of the 27 cells, the one for rejecting a ClearTransRequest is not
      // applicable.
      c.grade = r == "ClearTransRequest" && i == 5 ? "notApplicable" : grades[i];
      c.detail = c.grade == "didNotRecover" ? "the sale stayed locked" : "the sale completed and cleared";
      if (c.grade == "didNotRecover") c.left = {"a stuck lock"};
      if (c.grade == "recoveredWithFindings") c.findings = {"malformed-frame"};
      c.ms = 1200;
      s.cells.push_back(c);
    }
  return s;
}

}  // namespace vantor::report::sample
