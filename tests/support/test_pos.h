#pragma once
// A POS for tests of the checks and the scenarios, over a PosClient on the broadcast
// channel. Healthy, it logs on, reads the grade prices, authorises every point that calls,
// locks and reads every sale once it is finished (its volume and amount booked from that
// read), then clears it, and learns the states from the broadcasts alone; it does what a
// scenario's prompt asks (its `action`) and answers what a prompt asks of it (its `ask`)
// from what it booked and shows. Given a misstep, it does that one thing wrong and the
// rest right: the typical faults of a POS written against this controller.
//
// It copes with a controller that misbehaves as a careful POS does: a frame with a wrong
// checksum or length is thrown away, an answer it does not wait for (a duplicate, one that
// came too late) is ignored, and a request unanswered after kPosPatienceMs is followed up
// without doing anything twice: an authorisation by asking for the point's state (and
// authorising again while it still calls), a clear by asking for the point's buffered sale
// (and clearing again while it is still there), any other request by sending it again. A
// second timeout with no answer between them means the link is dead: it closes it, and
// Reconnect (which the scenarios' harness calls once the link is gone, whoever closed it)
// logs on again with what it booked kept, and takes up what the logon tells it (the points'
// states, the sales still buffered) as if it heard of them for the first time. A refused
// authorisation of a point that still calls is asked again (at most three times a call); a
// refused clear of a sale it read itself is followed up as an unanswered one.
#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
  NeverRetries,        // waits for a lost reply for ever: no timeout, no follow-up, no giving up on a link
  NeverReconnects,     // once its link is gone, never logs on again (the harness leaves it gone)
};

// How long the slow POS takes to act.
inline constexpr int kSlowPosMs = 2600;
// How long the POS waits for a reply before it follows the request up.
inline constexpr int kPosPatienceMs = 3000;

class TestPos {
 public:
  // Connects to the broadcast channel at host:port and logs on as POS `id` with the text.
  TestPos(std::uint16_t port, const std::string& host, int id = 1, Misstep misstep = Misstep::None,
          const std::string& logonText = "UNSO_FPSTA_1");

  PosClient& client() { return *client_; }
  // Connects and logs on again, keeping what it booked; throws when the connection or the
  // logon fails (and leaves the link closed).
  void Reconnect();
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
  void Connect();
  void React(const TData& frame);
  void OnSaleRead(const TData& body);
  // Sends now, or (acting, for the slow POS) seconds later.
  void Send(TData body, bool acting = false);
  // Sends now; a request is then waited for.
  void SendNow(const TData& body);
  void Clear(int fp, int trans);
  void LogOn(const std::string& text);
  // A reply (or the rejection) came: the request it answers is no longer waited for.
  void Answered(const TData& body);
  void Refused(const TData& request);
  // The requests whose time is up are followed up, or the link is given up.
  void FollowUp();
  void Resync(const TData& request);
  // Whether this POS clears the sale of the point once it has read it.
  bool ClearsAfterReading(int fp) const;
  // A decimal text in units of 10^-places; nullopt when it has more places.
  static std::optional<long long> Units(const QString& text, int places);
  static QString Decimal(long long units, int places);

  struct Waiting {
    TData request;
    std::chrono::steady_clock::time_point due;
  };

  std::unique_ptr<PosClient> client_;
  std::uint16_t port_;
  std::string host_;
  int id_;
  Misstep misstep_;
  std::string logonText_;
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
  std::deque<std::pair<std::chrono::steady_clock::time_point, TData>> later_;  // sends due later
  std::deque<Waiting> waiting_;             // requests sent and not answered, oldest first
  int timeouts_ = 0;                        // timeouts with no answer since
  std::map<int, TData> askedState_;         // an unanswered authorisation, by point, while its state is asked
  std::map<int, int> askedBuffer_;          // an unanswered clear's sale, by point, while the buffer is asked
  std::map<int, int> clearing_;             // clears sent and not answered, by point: the sale
  std::map<int, int> refusals_;             // refused authorisations of the point's call, refused clears
  std::set<std::pair<int, int>> ownReads_;  // sales it locked and read itself, by point and sale
  std::set<int> points_;                    // the points whose state it has heard
  int authorised_ = 0;
  int cleared_ = 0;
};

}  // namespace vantor::test
