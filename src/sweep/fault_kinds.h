#pragma once
// The faults a robustness sweep aims at each request of the POS, once: what each does to
// the request, which faults of src/faults it is made of (as fault objects, the same JSON
// the control API takes), where it does not apply, and the steps it adds to the cell's
// sale. Most are one fault with `match` (the request) and `times: 1`; a cut and a
// half-open link, whose faults act on a connection rather than a frame, are aimed through
// a frame fault that marks the moment (the reply sent in pieces, the request left
// unanswered) and the connection fault switched on for that POS connection right then.
// Pure.
#include <QJsonArray>
#include <QJsonObject>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::sweep {

// Which request a fault is aimed at: its name, and the point it names in the sale (0: the
// match names none).
struct Aim {
  std::string request;
  int fp = 0;
};

// How long a late reply is held; the bound each step of the sale has.
struct Timing {
  int lateMs = 0;
  int boundMs = 0;
};

// What a cell adds to its sale: steps before it (the faults switched on), and a branch of
// steps run beside it (empty: none).
struct CellSteps {
  QJsonArray before;
  QJsonArray beside;
};

struct FaultKind {
  std::string_view name;        // the matrix's column: "noReply"
  std::string_view does;        // what the POS meets: "the reply is never sent"
  std::string_view primary;     // the kind of the fault that acts on the request ("drop")
  bool onlyRejectable = false;  // applies to the requests the controller may refuse only
  bool breaksLink = false;      // the POS has to connect again
  CellSteps (*steps)(const QJsonObject& match, const Timing& timing) = nullptr;
};

// Every kind, in the order of the matrix's columns: no reply, a late reply, a corrupt
// reply, a duplicate, a reorder, a rejection, a cut mid-frame, a half-open link, a
// disconnect.
const std::vector<FaultKind>& Kinds();
const FaultKind* FindKind(std::string_view name);
std::string KindNames();  // "noReply, lateReply, ..."

// The requests the controller itself may answer with the rejection reply (an
// authorisation, a prepay, a deauthorisation; and a clear of a sale another POS holds);
// a rejection of any other is a reply no POS can be expected to handle.
bool MayBeRejected(std::string_view request);
// Empty when the kind applies to the request, else why not.
std::string NotApplicable(const FaultKind& kind, const std::string& request);

// The journal match that aims a fault at the request.
QJsonObject MatchOf(const Aim& aim);

}  // namespace vantor::sweep
