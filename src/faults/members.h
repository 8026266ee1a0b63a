#pragma once
// The members of fault objects, as the kinds take them. A member is its name, how its
// value is read (its type, its bounds and the error text that names it) and how it is
// written back. A kind lists its own members with the builders below (a whole number and
// its bounds, a flag, a choice of names); the members many kinds share are written here
// once: the channel and client of a channel fault, the point of a point fault, and the
// limits (afterS and forS; times, probability and seed; match).
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "faults/fault.h"

namespace vantor::faults {

// A name as a key or value of a JSON object.
inline QLatin1String Latin1(std::string_view text) {
  return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

struct Member {
  std::string_view name;
  // Reads the value into the fault: the error text, which starts with the member's name,
  // or nothing when the value is good.
  std::function<std::string(const QJsonValue& value, Fault& fault)> read;
  // Writes the fault's value into the object (or nothing, where it is left out).
  std::function<void(const Fault& fault, QJsonObject& out)> write;
};

// Whether a member is written back always, or only when it differs from a fault's default
// (a version 1 fault is written as it was given).
enum class Written { Always, WhenSet };

// A whole number lo..hi: "ms: must be a whole number from 0 to 600000".
// A whole number within a limit of the table of limits (common/limits.h), refused in the
// table's words.
Member WholeMember(std::string_view name, int Fault::*field, const limits::Limit& limit,
                   Written written = Written::Always);
// true or false, written when true: "broadcasts: must be true or false".
Member FlagMember(std::string_view name, bool Fault::*field);

// The names of a member's choices and what each stands for.
template <class E>
using Choices = std::vector<std::pair<std::string_view, E>>;

template <class E>
std::string_view NameOf(const Choices<E>& choices, E value) {
  for (const auto& [name, v] : choices)
    if (v == value) return name;
  return "?";
}

// One of a few names, always written: "what: must be \"checksum\" or \"length\"".
template <class E>
Member ChoiceMember(std::string_view name, E Fault::*field, Choices<E> choices) {
  std::string error = std::string(name) + ": must be ";
  for (std::size_t i = 0; i < choices.size(); ++i)
    error += (i == 0 ? "\"" : " or \"") + std::string(choices[i].first) + "\"";
  return Member{
      name,
      [field, choices, error](const QJsonValue& v, Fault& f) -> std::string {
        for (const auto& [choice, value] : choices)
          if (v.isString() && v.toString() == Latin1(choice)) {
            f.*field = value;
            return {};
          }
        return error;
      },
      [name, field, choices](const Fault& f, QJsonObject& o) { o[Latin1(name)] = Latin1(NameOf(choices, f.*field)); }};
}

// What a fault acts on: the frames and connections of a channel, or a fuelling point.
enum class Target { Channel, Point };
// How a kind may be limited, each taking what the one before takes: every kind may start
// late and end by itself (afterS, forS); those that act on one frame or connection at a
// time may be limited in number and left to chance (times, probability, seed); those that
// act on frames may be aimed (match).
enum class Limits { Timed, Counted, Aimed };

// The members of the target: "channel" (required) and "client" (optional) of a channel
// fault, "fp" (required) of a point fault.
std::vector<Member> TargetNeeds(Target target);
std::vector<Member> TargetMayHave(Target target);
// The limits' members, in the order the forms list them.
std::vector<Member> LimitMembers(Limits limits);
// "every": one frame in so many (corrupt, drop).
Member EveryMember();

// The words of a channel fault's target (" on APC1 for 10.0.0.7:40001", " on all
// channels") and of the limits (" matching ..., 2 times, after 1.5 s"), as Describe puts
// them.
std::string ChannelWords(const Fault& fault);
std::string LimitWords(const Fault& fault);

}  // namespace vantor::faults
