#pragma once
// The plan of a run of generated customers (a soak run), as the control API and the
// scenario files give it:
//   {"points": [1, 2, 3], "customersPerHour": 120, "volume": {"min": "5.00", "max": "60.00"},
//    "walkOffAfterS": 60, "durationS": 3600, "seed": 1}
// Parsing is pure: a whole plan, or the reason naming the member that is wrong. Whether
// the points are configured is the generator's question when it starts.
#include <QJsonObject>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantor::generator {

// The members' bounds are those of the table of limits (common/limits.h): kCustomerPoints,
// kCustomersPerHour, kCustomerVolume, kWalkOffAfterS, kDurationS and kGeneratorSeed.
struct Plan {
  std::vector<int> points;              // distinct point numbers, in the order given
  double customersPerHour = 60;         // the mean arrival rate
  std::int64_t volumeMin4 = 5 * 10000;  // the volume a customer wants, 1/10000 units
  std::int64_t volumeMax4 = 60 * 10000;
  int walkOffAfterS = 60;  // how long a customer waits for the authorisation
  int durationS = 3600;    // how long customers keep arriving (simulated time)
  std::uint64_t seed = 1;
  bool operator==(const Plan&) const = default;
};

using PlanParse = std::variant<Plan, std::string>;

// `points` is required; every other member has the default above. Unknown members are
// refused, so a misspelt one is never silently ignored.
PlanParse ParsePlan(const QJsonObject& o);
// The same from JSON text (an HTTP body).
PlanParse ParsePlanText(const QByteArray& json);
// The plan as JSON, in the form ParsePlan takes (volumes with two decimals or more).
QJsonObject PlanToJson(const Plan& plan);

}  // namespace vantor::generator
