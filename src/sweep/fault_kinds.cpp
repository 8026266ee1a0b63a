#include "sweep/fault_kinds.h"

#include <algorithm>
#include <array>

namespace vantor::sweep {
namespace {

// A cut splits the reply into pieces this long, this far apart, and closes the connection
// a few bytes into the second piece: the POS has part of a frame when the link ends.
constexpr int kCutPieceBytes = 8;
constexpr int kCutGapMs = 1000;
constexpr int kCutIntoPieceBytes = 2;

QJsonObject FaultStep(QJsonObject fault) { return {{"fault", fault}}; }

// One fault of the kind, aimed at the request, acting once.
QJsonObject Aimed(const char* kind, const QJsonObject& match, QJsonObject more = {}) {
  more.insert("kind", kind);
  more.insert("channel", 0);
  more.insert("times", 1);
  more.insert("match", match);
  return more;
}

CellSteps One(QJsonObject fault) { return {QJsonArray{FaultStep(std::move(fault))}, {}}; }

// Waits for the fault that marks the moment (from the cell's start), taking the POS
// connection it acted on.
QJsonObject Marked(const char* marker) {
  return {{"expect", QJsonObject{{"frame", QJsonObject{{"dir", "fault"}, {"name", marker}}},
                                 {"from", "start"},
                                 {"capture", QJsonObject{{"link", "client"}}}}},
          {"id", "broken"}};
}

// The link is given up: the cell lasts until the POS has logged on again (the sale may be
// over before the link is), so that it is judged with its reconnection.
QJsonObject LoggedOnAgain() {
  return {{"expect", QJsonObject{{"frame", QJsonObject{{"name", "Logon"}, {"dir", "rx"}}}, {"from", "broken"}}}};
}

// The connection fault switched on for the connection the marker acted on, right then.
QJsonArray ThenOnItsConnection(const char* marker, QJsonObject connectionFault) {
  connectionFault.insert("channel", 0);
  connectionFault.insert("client", "${link}");
  return {Marked(marker), FaultStep(connectionFault), LoggedOnAgain()};
}

CellSteps NoReply(const QJsonObject& m, const Timing&) { return One(Aimed("drop", m, {{"every", 1}})); }

CellSteps LateReply(const QJsonObject& m, const Timing& t) {
  // The cell lasts until the late reply has gone, so that it never arrives in the next.
  CellSteps s = One(Aimed("delay", m, {{"ms", t.lateMs}}));
  s.beside.append(QJsonObject{{"wait", t.lateMs + 500}});
  return s;
}

CellSteps Corrupt(const QJsonObject& m, const Timing&) {
  return One(Aimed("corrupt", m, {{"every", 1}, {"what", "checksum"}}));
}

CellSteps Duplicate(const QJsonObject& m, const Timing&) { return One(Aimed("duplicate", m)); }

CellSteps Reorder(const QJsonObject& m, const Timing&) { return One(Aimed("reorder", m)); }

CellSteps Reject(const QJsonObject& m, const Timing&) { return One(Aimed("reject", m)); }

CellSteps Cut(const QJsonObject& m, const Timing&) {
  CellSteps s = One(Aimed("split", m, {{"bytes", kCutPieceBytes}, {"gapMs", kCutGapMs}}));
  s.beside = ThenOnItsConnection("split", {{"kind", "cut"}, {"bytes", kCutIntoPieceBytes}, {"times", 1}});
  return s;
}

CellSteps HalfOpen(const QJsonObject& m, const Timing&) {
  // The request is read and left unanswered, and from then on nothing is read from that
  // connection or sent on it until the cell is over: the POS has to give up on the link.
  CellSteps s = One(Aimed("silent", m));
  s.beside = ThenOnItsConnection("silent", {{"kind", "halfOpen"}});
  return s;
}

CellSteps Disconnect(const QJsonObject& m, const Timing&) {
  CellSteps s = One(Aimed("disconnect", m, {{"when", "next"}}));
  s.beside = {Marked("disconnect"), LoggedOnAgain()};
  return s;
}

constexpr std::array<std::string_view, 4> kRejectable{"AuthorizeRequest", "PrepayRequest", "DeauthorizeRequest",
                                                      "ClearTransRequest"};

}  // namespace

const std::vector<FaultKind>& Kinds() {
  static const std::vector<FaultKind> kinds{
      {"noReply", "the reply is never sent", "drop", false, false, NoReply},
      {"lateReply", "the reply comes later than the POS waits for it", "delay", false, false, LateReply},
      {"corrupt", "the reply comes with a wrong checksum", "corrupt", false, false, Corrupt},
      {"duplicate", "the reply comes twice", "duplicate", false, false, Duplicate},
      {"reorder", "the reply comes after the frame that follows it", "reorder", false, false, Reorder},
      {"reject", "the request is answered with the rejection reply, not carried out", "reject", true, false, Reject},
      {"cut", "the link is cut in the middle of the reply", "split", false, true, Cut},
      {"halfOpen", "the request goes unanswered and the link goes half open (nothing read, nothing sent)", "silent",
       false, true, HalfOpen},
      {"disconnect", "the link is closed on the request, which is not carried out", "disconnect", false, true,
       Disconnect},
  };
  return kinds;
}

const FaultKind* FindKind(std::string_view name) {
  const auto& k = Kinds();
  const auto it = std::find_if(k.begin(), k.end(), [&](const FaultKind& f) { return f.name == name; });
  return it == k.end() ? nullptr : &*it;
}

std::string KindNames() {
  std::string out;
  for (const FaultKind& k : Kinds()) out += (out.empty() ? "" : ", ") + std::string(k.name);
  return out;
}

bool MayBeRejected(std::string_view request) {
  return std::find(kRejectable.begin(), kRejectable.end(), request) != kRejectable.end();
}

std::string NotApplicable(const FaultKind& kind, const std::string& request) {
  if (kind.onlyRejectable && !MayBeRejected(request))
    return "the controller never answers a " + request + " with the rejection reply";
  return {};
}

QJsonObject MatchOf(const Aim& aim) {
  QJsonObject m{{"name", QString::fromStdString(aim.request)}};
  if (aim.fp > 0) m.insert("fp", aim.fp);
  return m;
}

}  // namespace vantor::sweep
