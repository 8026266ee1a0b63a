#include "faults/kind.h"

#include <utility>

namespace vantor::faults {

Kind::Kind(FaultKind kind, std::string_view name, Target target, Limits limits, std::vector<Member> needs,
           std::vector<Member> mayHave)
    : kind_(kind), name_(name), target_(target), limits_(limits) {
  needs_ = TargetNeeds(target);
  for (Member& m : needs) needs_.push_back(std::move(m));
  mayHave_ = TargetMayHave(target);
  for (Member& m : mayHave) mayHave_.push_back(std::move(m));
  for (Member& m : LimitMembers(limits)) mayHave_.push_back(std::move(m));
}

const Member* Kind::MemberNamed(std::string_view name) const {
  for (const std::vector<Member>* list : {&needs_, &mayHave_})
    for (const Member& m : *list)
      if (m.name == name) return &m;
  return nullptr;
}

std::string Kind::Check(const Fault&, const QJsonObject&) const { return {}; }
std::string Kind::Words(const Fault&) const { return {}; }
int Kind::LastsMs(const Fault& fault) const { return fault.forMs; }
bool Kind::WatchesChannels(const Fault&) const { return target_ == Target::Channel; }
bool Kind::ActsToward(const Fault&, Toward toward) const { return toward == Toward::Pos; }
bool Kind::Withholds(const Fault&, Transit&) const { return false; }
std::optional<TData> Kind::Answers(const Fault&, Transit&) const { return std::nullopt; }
bool Kind::HangsUp(const Fault&, Transit&) const { return false; }
bool Kind::Shapes(const Fault&, Transit&, FramePlan&) const { return true; }
bool Kind::Refuses(const Fault&, Link&) const { return false; }
bool Kind::Greets(const Fault&, Link&) const { return false; }
bool Kind::Mutes(const Fault&) const { return false; }
bool Kind::Closes(const Fault&, Link&) const { return false; }
void Kind::Meters(const Fault&, Link&, Budget&) const {}
void Kind::CutOff(const Fault&, Link&, const Budget&) const {}
bool Kind::ActsAtOnce(const Fault&) const { return false; }
void Kind::ActNow(const Fault&, Link&) const {}
bool Kind::ReleasesWhenRemoved(const Fault&, const QString&) const { return false; }

}  // namespace vantor::faults
