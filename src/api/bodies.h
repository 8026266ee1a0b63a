#pragma once
// Reading and checking request bodies: pure functions from the bytes of a body (and what
// the check needs to know of the forecourt) to a value, or the first fault as a text.
// Every check runs before anything changes; unknown fields are faults.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "common/limits.h"
#include "config/config_model.h"
#include "emulator/numbering.h"
#include "simulator/fuelling.h"

namespace vantor::api {

// A value or the text of the first fault found (a 400).
template <class T>
using Parsed = std::variant<T, QString>;

// A JSON object whose keys are all among `allowed`; otherwise the fault.
Parsed<QJsonObject> ParseObject(const QByteArray& body, std::initializer_list<const char*> allowed);

// A whole JSON number within `limit`.
std::optional<int> WholeIn(const QJsonValue& v, const limits::Limit& limit);
// The refusal of a field: "'rate' must be a whole number 0..10".
QString RangeRefusal(const QString& field, const limits::Limit& limit);

struct LiftBody {
  int nozzle = 0;
};
Parsed<LiftBody> ParseLift(const QByteArray& body);

struct FlowBody {
  int rate = 0;
};
Parsed<FlowBody> ParseFlow(const QByteArray& body);

// `{}`: the bodies of hangup and reset.
Parsed<std::monostate> ParseEmpty(const QByteArray& body);

// `{}` or `{"numbering": "goesOn" | "fresh"}`: the bodies of the clean-state routes
// (reset and clear), whose sale numbering goes on unless a fresh one is asked for.
Parsed<emulator::Numbering> ParseCleanStart(const QByteArray& body);

struct DispenseBody {
  // Exactly one of them: a volume in 1/10000 units, or an amount in 1/10^8 currency units.
  std::int64_t volume4 = 0;
  std::int64_t money8 = 0;
};
inline constexpr std::int64_t kMaxDispenseMoney8 = limits::kDispenseAmount.Max<std::int64_t>() * 100000000;
// The figure has at most the configured decimal places of a volume or an amount.
Parsed<DispenseBody> ParseDispense(const QByteArray& body, int volumeDecimals, int moneyDecimals);

struct SpeedBody {
  double speed = 1;
};
Parsed<SpeedBody> ParseSpeed(const QByteArray& body);

// A whole configuration: the eight grade slots, the nozzles of the points given (every
// other point has none) and the decimal places. The result is a layout for
// Emulator::ApplyConfig; grade names are Latin-1 as in the file.
Parsed<config::ConfigModel> ParseConfig(const QByteArray& body);

// A decimal text with at most `decimals` places ("12.34") as a count of 10^-scale units;
// nullopt when it is not one or does not fit.
std::optional<std::int64_t> ParseDecimal(const QString& text, int decimals, int scale);

}  // namespace vantor::api
