#pragma once
// What a scenario's prompts are about, apart from running them: the requests that carry
// out each action (so that the checks can time the POS), what an `ask` asks for and the
// value vantor knows for it, and whether an answer is that value.
#include <QJsonObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace vantor::emulator {
class Emulator;
}

namespace vantor::scenario {

// The requests that carry out a prompt's action (`do`); empty for one that needs none
// (hold, decimals) or that is not known.
std::vector<std::string> RequestsOf(const QString& action);

// What vantor knows for an ask, when the prompt is given.
struct Truth {
  std::string error;     // nothing to ask about (no sale on the point yet); the step fails
  std::string question;  // "the amount booked for sale 7 on fuelling point 1"
  long long value = 0;   // in units of 10^-places
  int places = 0;        // 0 for a number (the sale's)
  QJsonObject ask;       // the ask as the event tells it: what, fp, sale, grade
};

// `newestSince`: the number of the point's newest sale when the scenario began (-1: none),
// so that "the newest sale" is one of the scenario's own.
Truth KnownFor(const Ask& ask, emulator::Emulator& emulator, int newestSince);

// The answer as a count of 10^-places units; nullopt when it is not a number of at most
// that many places (trailing zeros aside).
std::optional<long long> AnswerValue(const QString& answer, int places);

// The value as a text with its places ("11.00").
std::string ValueText(long long value, int places);

}  // namespace vantor::scenario
