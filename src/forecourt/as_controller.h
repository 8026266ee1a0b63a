#pragma once
// Where vantor deliberately behaves otherwise than the controller it emulates, the
// controller's own way can be asked for (--as-controller; docs/differences.md lists each
// difference and why). Every field false is vantor's way.
#include <string>
#include <string_view>

namespace vantor::forecourt {

struct AsController {
  // A clear is carried out whichever POS sends it; vantor refuses one that names another
  // POS than the one holding the sale's lock.
  bool clearAnyLock = false;
  // A clear ends with the authorisation the controller calls after it (a calling point
  // starts, an idle one becomes PreAuthorized, one UnavailableCalling stays so); vantor's
  // clear only frees the buffer (Unavailable becomes Idle, UnavailableCalling Calling).
  bool clearAuthorises = false;
  // A prepay naming a grade that is not announced is accepted (no nozzle then delivers);
  // vantor refuses it.
  bool prepayAnyGrade = false;
  // A deauthorisation leaves the preset limits, so a later plain authorisation stops at
  // them; vantor ends them with the authorisation.
  bool deauthoriseKeepsLimits = false;

  bool operator==(const AsController&) const = default;
};

// The rule's names as --as-controller takes them, and their fields.
struct AsControllerRule {
  const char* name;
  bool AsController::*field;
};
inline constexpr AsControllerRule kAsControllerRules[] = {
    {"clear-any-lock", &AsController::clearAnyLock},
    {"clear-authorises", &AsController::clearAuthorises},
    {"prepay-any-grade", &AsController::prepayAnyGrade},
    {"deauthorise-keeps-limits", &AsController::deauthoriseKeepsLimits},
};

}  // namespace vantor::forecourt
