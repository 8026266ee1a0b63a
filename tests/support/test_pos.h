#pragma once
// A POS for tests of the checks, over a PosClient on the broadcast channel. Healthy, it
// logs on, authorises every point that calls, locks, reads and clears every sale, and
// learns the states from the broadcasts alone; given a misstep, it does that one thing
// wrong and the rest right.
#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "support/pos_client.h"

namespace vantor::test {

enum class Misstep {
  None,
  LeavesCalling,   // never authorises a calling point
  LeavesSale,      // never reads or clears a sale
  KeepsLock,       // locks and reads a sale, never clears it
  IgnoresPrompts,  // does nothing a scenario's prompt asks of it
  Watches,         // a second POS: does nothing of its own accord, only what prompts ask
};

class TestPos {
 public:
  // Connects to the broadcast channel at host:port and logs on as POS `id`.
  TestPos(std::uint16_t port, const std::string& host, int id = 1, Misstep misstep = Misstep::None);

  PosClient& client() { return *client_; }
  // Answers what has arrived, as this POS does.
  void Serve();
  // Pumps the event loop, serving, until pred() holds or the time is up; returns pred().
  bool ServeUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs);
  // Does what a scenario's prompt asks of the POS (its `action`): {do: preset, fp, volume
  // or amount}, {do: prepay, fp, amount, grade}, {do: authorize|deauthorize|emergencyStop|
  // emergencyStopRelease, fp}, {do: priceChange, grade, price}, {do: hold, fp} (its next
  // sale is locked and read but not cleared), {do: clear, fp} (its latest sale). False for an action it does not know.
  bool Follow(const QJsonObject& action);
  int authorised() const { return authorised_; }
  int cleared() const { return cleared_; }

 private:
  void React(const TData& frame);

  std::unique_ptr<PosClient> client_;
  int id_;
  Misstep misstep_;
  std::map<int, bool> calling_;   // the points last seen Calling
  std::map<int, bool> held_;      // points whose next sale is held unpaid
  std::map<int, int> lastTrans_;  // the latest sale of each point
  int authorised_ = 0;
  int cleared_ = 0;
};

}  // namespace vantor::test
