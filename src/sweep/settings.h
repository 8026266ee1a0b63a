#pragma once
// What a robustness sweep is asked to do: the point and the volume of its sales, how long
// the POS waits for a reply before it gives up on it (its patience, which a late reply
// goes beyond), the bound a faulted sale must complete and clear within, and, if only
// some are wanted, the requests and the fault kinds to sweep. Read from the body of
// POST /api/v1/sweep (every member optional) or the command line; pure.
#include <QJsonObject>
#include <string>
#include <variant>
#include <vector>

#include "common/limits.h"

namespace vantor::sweep {

inline constexpr int kDefaultPatienceMs = 5000;
inline constexpr int kMaxBoundMs = static_cast<int>(limits::kSweepBoundMs.max);
inline constexpr std::size_t kMaxNamed = 64;  // requests or fault kinds named in a body

struct Settings {
  int fp = 1;
  std::string volume = "2.00";
  int patienceMs = kDefaultPatienceMs;
  int boundMs = 0;                    // 0: BoundMs() derives it from the patience
  std::vector<std::string> requests;  // empty: every request of the baseline sale
  std::vector<std::string> faults;    // empty: every kind (fault_kinds.h)
};

// How long a late reply is held: beyond the patience by half of it, at least a second
// (and less than twice the patience, so that a POS that asked again after its timeout
// hears both answers before it would give up a second time).
int LateMs(const Settings& s);
// The bound each step of a faulted sale has: the one given, else time for two of the
// POS's timeouts, a reconnection and the sale itself (at least 20 s).
int BoundMs(const Settings& s);

// The settings of a body (an object whose members were checked by the caller), or what is
// wrong with them, naming the member.
std::variant<Settings, std::string> ParseSettings(const QJsonObject& body);
QJsonObject SettingsJson(const Settings& s);

}  // namespace vantor::sweep
