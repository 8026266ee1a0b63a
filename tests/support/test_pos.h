#pragma once
// A POS for tests of the checks and the scenarios, over a PosClient on the broadcast
// channel. Healthy, it logs on, reads the grade prices, authorises every point that calls,
// locks and reads every sale once it is finished (its volume and amount booked from that
// read), then clears it, and learns the states from the broadcasts alone; it does what a
// scenario's prompt asks (its `action`) and answers what a prompt asks of it (its `ask`)
// from what it booked and shows. Given a misstep, it does that one thing wrong and the
// rest right: the typical faults of a POS written against this controller.
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "support/event_loop.h"
#include "support/pos_client.h"

namespace vantor::test {

enum class Misstep {
  None,
  LeavesCalling,       // never authorises a calling point
  LeavesSale,          // never reads or clears a sale
  KeepsLock,           // locks and reads a sale, never clears it
  IgnoresPrompts,      // does nothing a scenario's prompt asks of it
  Watches,             // a second POS: does nothing of its own accord, only what prompts ask
  ClearsTwice,         // clears every sale twice
  ShowsOldPrices,      // keeps showing the prices it read at logon after a price change
  BooksLiveFigures,    // books the fuelling data (the live figures) as the sale when it clears it
  ClearsUnread,        // clears a sale as soon as it is finished, without reading it
  LogsOnWithChannel1,  // logs on to the broadcast channel with the APC byte of channel 1
  Slow,                // takes seconds to authorise a calling point and to carry out a prompt
};

// How long the slow POS takes to act.
inline constexpr int kSlowPosMs = 2600;

class TestPos {
 public:
  // Connects to the broadcast channel at host:port and logs on as POS `id` with the text.
  TestPos(std::uint16_t port, const std::string& host, int id = 1, Misstep misstep = Misstep::None,
          const std::string& logonText = "UNSO_FPSTA_1");

  PosClient& client() { return *client_; }
  // Answers what has arrived, and sends what is due, as this POS does.
  void Serve();
  // Pumps the event loop, serving, until pred() holds or the time is up; returns pred().
  bool ServeUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs);
  // Does what a scenario's prompt asks of the POS (its `action`, as the README lists them).
  // False for an action it does not know.
  bool Follow(const QJsonObject& action);
  // The answer to a prompt's `ask` ({what: amount|volume|sale|price|volumeTotal|moneyTotal,
  // fp, sale, grade}) from what this POS booked and shows; nullopt when it has none.
  std::optional<QString> Answer(const QJsonObject& ask) const;
  // The scenario ended: every hold is over.
  void ReleaseHolds() { held_.clear(); }
  int authorised() const { return authorised_; }
  int cleared() const { return cleared_; }

 private:
  struct Booked {
    long long volume = 0;  // in the smallest units of the site's decimal places
    long long money = 0;
  };
  void React(const TData& frame);
  void OnSaleRead(const TData& body);
  void Send(TData body, bool acting = false);
  void Clear(int fp, int trans);
  void LogOn(const std::string& text);
  // A decimal text in units of 10^-places; nullopt when it has more places.
  static std::optional<long long> Units(const QString& text, int places);
  static QString Decimal(long long units, int places);

  std::unique_ptr<PosClient> client_;
  int id_;
  Misstep misstep_;
  int volumeDp_ = 2, amountDp_ = 2, priceDp_ = 3;
  std::map<int, bool> calling_;                   // the points last seen Calling
  std::map<int, bool> held_;                      // points whose sale is held unpaid
  std::map<int, int> lastTrans_;                  // the latest sale of each point
  std::map<int, int> reading_;                    // a read asked for, by point: the sale
  std::map<std::pair<int, int>, Booked> booked_;  // by point and sale
  std::map<int, Booked> live_;                    // the fuelling data last asked for, by point
  std::map<int, Booked> totals_;                  // the point's volume and money totals
  std::map<int, long long> prices_;               // shown by grade, in the price's units
  std::pair<int, long long> priceSent_{0, 0};     // the last price change sent: grade and price
  std::map<int, int> clearOnFuellingData_;        // points waiting for live figures before a clear
  std::deque<std::pair<std::chrono::steady_clock::time_point, TData>> later_;  // a slow POS's sends
  int authorised_ = 0;
  int cleared_ = 0;
};

}  // namespace vantor::test
