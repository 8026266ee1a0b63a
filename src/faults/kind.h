#pragma once
// A kind of fault: one unit a kind (src/faults/kinds/), each written once behind this
// interface and listed in one table (kinds/kinds.cpp). A kind says what its objects hold
// (its members, their types and bounds, which the parser and the writer of fault objects
// take from it), how it is worded, and what it does: to a frame in transit, to a link, or
// to neither (a point fault, which the simulator carries out). Every act has a default
// that does nothing, so a kind writes only what it does.
//
// What runs the acts (channel_faults.h) asks only the faults that apply to the link at
// hand (listed, switched on, and on its channel and client; a point fault applies on
// every link), and for a frame only those that act on frames going its way. At each
// stage the faults are asked in the order they were added, and the first that withholds,
// answers, hangs up, drops, refuses, greets or closes ends that stage.
#include <QJsonObject>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"
#include "faults/fault.h"
#include "faults/link.h"
#include "faults/members.h"

namespace vantor::faults {

class Kind {
 public:
  // `needs` and `mayHave` are the kind's own members; those of its target and limits are
  // added around them.
  Kind(FaultKind kind, std::string_view name, Target target, Limits limits, std::vector<Member> needs = {},
       std::vector<Member> mayHave = {});
  virtual ~Kind() = default;
  Kind(const Kind&) = delete;
  Kind& operator=(const Kind&) = delete;

  FaultKind kind() const { return kind_; }
  std::string_view name() const { return name_; }
  Target target() const { return target_; }
  Limits limits() const { return limits_; }
  // Every member it takes: those it needs (the target's first), those it may have.
  const std::vector<Member>& needs() const { return needs_; }
  const std::vector<Member>& mayHave() const { return mayHave_; }
  const Member* MemberNamed(std::string_view name) const;

  // What is wrong with a fault whose members are each good (`given` is the object read),
  // or nothing.
  virtual std::string Check(const Fault& fault, const QJsonObject& given) const;
  // Its own words in a description, between the kind's name and the words of its
  // channel and limits (" 300 ms", " after 40 bytes"); after the point of a point fault.
  virtual std::string Words(const Fault& fault) const;

  // How long it lasts once switched on, in ms (0: until it is removed); forS, unless the
  // kind ends sooner by itself.
  virtual int LastsMs(const Fault& fault) const;
  // Whether it acts on the channels at all (a point fault only when it refuses requests).
  virtual bool WatchesChannels(const Fault& fault) const;
  // Which way the frames it acts on travel (to the POS, unless it says otherwise).
  virtual bool ActsToward(const Fault& fault, Toward toward) const;

  // A frame in transit, stage by stage. Withheld: it goes no further, unanswered.
  virtual bool Withholds(const Fault& fault, Transit& transit) const;
  // Answered back toward where it came from instead of going on (a well-formed request
  // only): the answer's body.
  virtual std::optional<TData> Answers(const Fault& fault, Transit& transit) const;
  // Goes no further, and the link is closed: the fault has then done its work.
  virtual bool HangsUp(const Fault& fault, Transit& transit) const;
  // Changed, held, cut in pieces or repeated on its way; false when it is not sent at all.
  virtual bool Shapes(const Fault& fault, Transit& transit, FramePlan& plan) const;

  // A link. A new one turned away at once; a new one let in (true when the fault acted on
  // it); one that reads nothing while the fault lasts.
  virtual bool Refuses(const Fault& fault, Link& link) const;
  virtual bool Greets(const Fault& fault, Link& link) const;
  virtual bool Mutes(const Fault& fault) const;
  // Closes a link the faults close, its own way; false when it leaves that to the others.
  virtual bool Closes(const Fault& fault, Link& link) const;
  // Meters bytes about to leave, and may cut them short; the one that did acts on the link
  // once the bytes allowed have been handed over.
  virtual void Meters(const Fault& fault, Link& link, Budget& budget) const;
  virtual void CutOff(const Fault& fault, Link& link, const Budget& budget) const;
  // Acts once, on every link it applies to, as it switches on, and is then done.
  virtual bool ActsAtOnce(const Fault& fault) const;
  virtual void ActNow(const Fault& fault, Link& link) const;
  // Whether, as it ends for `reason`, the frames it held go out at once.
  virtual bool ReleasesWhenRemoved(const Fault& fault, const QString& reason) const;

 private:
  FaultKind kind_;
  std::string_view name_;
  Target target_;
  Limits limits_;
  std::vector<Member> needs_;
  std::vector<Member> mayHave_;
};

// The one table of kinds: every kind, in the order of the enumeration.
std::span<const Kind* const> Kinds();
const Kind& KindOf(FaultKind kind);
const Kind* KindNamed(std::string_view name);

}  // namespace vantor::faults
