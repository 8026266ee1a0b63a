#pragma once
// The waits of the control API: requests that are answered once an entry they match is in
// the journal, or once a point is in a state they name, or after their timeout. A wait
// holds its connection and nothing else: it never blocks the event loop (a timer on it for
// the timeout; the new journal entries and each point change are looked at once the
// handling that made them is over), and a client that closes its connection cancels its
// wait, which then leaves nothing.
//
// Since each wait holds a connection, waits are bounded so that they never take the
// connections every other client needs: the waits of one client address last at most
// `budgetMs` together (their timeouts added up; 429 past it), and a wait is refused (503)
// while the API holds more than `busyConnections` connections, so that the last of them
// always serve the requests that are answered at once.
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/http_answer.h"
#include "api/http_front.h"
#include "journal/match.h"

namespace vantor::emulator {
class Emulator;
}

namespace vantor::api {

class LaterAnswer;

struct WaitLimits {
  std::int64_t budgetMs = 4 * 3600 * 1000;
  int busyConnections = 224;
};

class Waits final : public QObject {
  Q_OBJECT

 public:
  struct Views {
    // The point as JSON.
    std::function<QJsonObject(int fp)> point;
    // The name of the point's state ("Calling"); empty when it has none.
    std::function<QString(int fp)> state;
    // The connections the API holds now (a wait's own among them).
    std::function<int()> connections;
  };
  Waits(emulator::Emulator& emulator, Views views, WaitLimits limits = {});
  ~Waits() override;

  // A wait for the first entry at or after `since` that the match describes: answered at
  // once when it is already there (or when there is no `later` to answer through, as for
  // a request handed to the routes directly), or refused when it would pass the limits;
  // otherwise through `later`.
  std::optional<HttpAnswer> ForEntry(journal::Match match, std::uint64_t since, int timeoutMs,
                                     const std::shared_ptr<LaterAnswer>& later);
  // A wait for point fp to be in one of the states.
  std::optional<HttpAnswer> ForPoint(int fp, QStringList states, int timeoutMs,
                                     const std::shared_ptr<LaterAnswer>& later);

  int pending() const { return static_cast<int>(waits_.size()); }
  const WaitLimits& limits() const { return limits_; }

  // A point may have changed.
  void OnPointChanged(int fp);

 private:
  struct Wait {
    bool forPoint = false;
    journal::Match match;
    std::uint64_t since = 0;
    int fp = 0;
    QStringList states;
    std::shared_ptr<LaterAnswer> later;
    int timeoutMs = 0;
    QTimer timer;
  };
  using Iter = std::list<Wait>::iterator;
  // What one client address holds.
  struct Held {
    int waits = 0;
    std::int64_t ms = 0;
  };

  // Hears of the journal's growth while waits are pending, and only then.
  void Listen(bool on);
  // The refusal of a wait that would pass the limits; none when it may wait.
  std::optional<HttpAnswer> Refusal(const std::string& client, int timeoutMs) const;
  // A wait pending, its timer running; the caller fills in what it waits for.
  Iter Add(bool forPoint, const std::shared_ptr<LaterAnswer>& later, int timeoutMs);
  // Takes a wait out of the list and out of what its client holds.
  void Erase(Iter it);
  void OnEntry();
  void Finish(Iter it, const HttpAnswer& answer);
  // Takes a wait out of the list; its answer is the caller's to send.
  std::shared_ptr<LaterAnswer> Take(Iter it);
  void TakePointWaits(int fp, std::vector<std::pair<std::shared_ptr<LaterAnswer>, HttpAnswer>>& answers);
  HttpAnswer EntryFound(const std::string& entryJson, std::uint64_t seq) const;
  HttpAnswer EntryTimedOut(const Wait& w, int timeoutMs) const;
  HttpAnswer PointAnswer(int status, const Wait& w, int timeoutMs) const;

  emulator::Emulator& emulator_;
  Views views_;
  WaitLimits limits_;
  std::list<Wait> waits_;
  std::map<std::string, Held> held_;  // by client address, while it holds a wait
  int entryWaits_ = 0;
  std::uint64_t looked_ = 0;  // the journal's entries before this one have been looked at
  QMetaObject::Connection listening_;
};

}  // namespace vantor::api
