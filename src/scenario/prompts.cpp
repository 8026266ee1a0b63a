/*
 * Turns a scenario's prompts into things that can be compared: action names into request names, an
 * ask into a known value, a typed answer into a whole number. KnownFor gives the value with its
 * number of places, and AnswerValue scales an answer to the same places, so that the two compare
 * exactly, without rounding. ValueText turns such a number back into text. A Truth holds either an
 * error or a question with its value, so look at the error first.
 */
#include "scenario/prompts.h"

#include <QStringList>
#include <algorithm>

#include "emulator/emulator.h"
#include "protocol/protocol_server.h"

namespace vantor::scenario {
namespace {

struct ActionRequests {
  const char* action;
  std::vector<std::string> requests;
};

// Each action and the requests a POS carries it out with.
const ActionRequests kActions[] = {
    {"authorize", {"AuthorizeRequest"}},
    {"preset", {"AuthorizeRequest"}},
    {"prepay", {"PrepayRequest"}},
    {"deauthorize", {"DeauthorizeRequest"}},
    {"emergencyStop", {"EmergencyStopRequest"}},
    {"emergencyStopRelease", {"EmergencyStopReleaseRequest"}},
    {"open", {"OpenFpRequest"}},
    {"close", {"CloseFpRequest"}},
    {"clear", {"ClearTransRequest"}},
    {"read", {"ReadTransRequest"}},
    {"unlock", {"UnlockTransRequest"}},
    {"priceChange", {"PriceChangeRequest"}},
    {"logon", {"Logon"}},
    {"totals", {"FpTotalsRequest"}},
    {"pumpTotals", {"PumpTotalsRequest"}},
    {"fuellingData", {"FuellingDataRequest"}},
    {"transStatus", {"FpTransStatusRequest"}},
};

}  // namespace

// Matches the whole name, case included, and returns a copy. "authorize" and "preset" give the
// same request, so the result does not tell them apart.
std::vector<std::string> RequestsOf(const QString& action) {
  for (const ActionRequests& a : kActions)
    if (action == QLatin1String(a.action)) return a.requests;
  return {};
}

std::string ValueText(long long value, int places) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (places > 0) {
    // Pads so that a digit stands before the point: 5 with two places becomes "005", then "0.05";
    // 1100 needs no zeros and becomes "11.00".
    if (static_cast<int>(digits.size()) <= places)
      digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  return (value < 0 ? "-" : "") + digits;
}

std::optional<long long> AnswerValue(const QString& answer, int places) {
  const QString t = answer.trimmed();
  const QStringList parts = t.split('.');
  // Digits are required before the point but not after it: ".5" is refused, "5." is taken. Twelve
  // leading digits leave room for six places in 64 bits.
  if (t.isEmpty() || parts.size() > 2 || parts[0].isEmpty() || parts[0].size() > 12) return std::nullopt;
  // A sign is no digit, so a negative answer is refused here.
  for (const QString& p : parts)
    if (std::any_of(p.begin(), p.end(), [](QChar c) { return !c.isDigit(); })) return std::nullopt;
  // With two places, "11.500" loses one zero and "11.5" gains one, both giving 1150; "11.505" is
  // refused, not rounded.
  QString frac = parts.size() == 2 ? parts[1] : QString();
  while (frac.size() > places && frac.endsWith('0')) frac.chop(1);
  if (frac.size() > places) return std::nullopt;
  bool ok = false;
  const long long v = (parts[0] + frac.leftJustified(places, '0')).toLongLong(&ok);
  return ok ? std::optional<long long>(v) : std::nullopt;
}

Truth KnownFor(const Ask& ask, emulator::Emulator& em, int newestSince) {
  Truth t;
  t.ask = QJsonObject{{"what", AskName(ask.what)}};
  const config::ConfigModel& c = em.config();
  const std::string point = "fuelling point " + std::to_string(ask.fp);
  using W = Ask::What;
  if (ask.what == W::Amount || ask.what == W::Volume || ask.what == W::Sale) {
    t.ask.insert("fp", ask.fp);
    std::optional<forecourt::StoredSale> sale;
    // A numbered sale is searched for among up to 64; without a number a single sale is fetched,
    // and it counts only if it is not newestSince.
    for (const forecourt::StoredSale& s : em.RecentSales(ask.fp, ask.sale ? 64 : 1))
      if (ask.sale ? s.trans == ask.sale : s.trans != newestSince) {
        sale = s;
        break;
      }
    if (!sale) {
      t.error = ask.sale ? "sale " + std::to_string(ask.sale) + " of " + point + " is not stored"
                         : "no sale on " + point + " since the scenario began, to ask about";
      return t;
    }
    // The ask gets no sale number here, as that number is the answer; places stays 0.
    if (ask.what == W::Sale) {
      t.question = "the number of the latest sale on " + point;
      t.value = sale->trans;
      return t;
    }
    t.ask.insert("sale", sale->trans);
    const bool amount = ask.what == W::Amount;
    t.question = std::string(amount ? "the amount" : "the volume") + " booked for sale " + std::to_string(sale->trans) +
                 " on " + point;
    t.value = amount ? sale->record.money : sale->record.Volume;
    t.places = amount ? c.dpMoney : c.dpLittres;
    return t;
  }
  if (ask.what == W::Price) {
    t.ask.insert("grade", ask.grade);
    const forecourt::TGradeDef* g = em.server() ? em.tables().gradeTable.Find(ask.grade) : nullptr;
    const int grades = em.server() ? em.server()->fngrades() : 0;
    // A grade found in the table is still refused when its number is above the announced count.
    // Without a server, g is null and the same error results.
    if (!g || ask.grade > grades) {
      t.error = "grade " + std::to_string(ask.grade) + " is not one of the grades announced";
      return t;
    }
    t.question = "the price shown for grade " + std::to_string(ask.grade) + " (" + std::string(g->name()) + ")";
    t.value = g->price;
    t.places = c.dpPrice;
    return t;
  }
  // What is left are the totals: a kind other than MoneyTotal is answered with the volume total.
  t.ask.insert("fp", ask.fp);
  const forecourt::TFpRecord* r = em.server() ? em.tables().fpTable.Find(ask.fp) : nullptr;
  if (!r || !em.Configured(ask.fp)) {
    t.error = point + " is not configured";
    return t;
  }
  const bool money = ask.what == W::MoneyTotal;
  t.question = std::string(money ? "the money total" : "the volume total") + " of " + point;
  t.value = money ? r->moneyTotal : em.server()->forecourt().GetFpVolumeTotal(ask.fp);
  t.places = money ? c.dpMoney : c.dpLittres;
  return t;
}

}  // namespace vantor::scenario
