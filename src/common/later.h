#pragma once
// The one way back into the event loop.
//
// Nothing re-enters a frame. Whatever fans out of the handling of a frame, a broadcast or
// a gesture (the answer to a wait, the event stream's sends, a scenario's next step, the
// recorder, the customer generator, a reaction to a finding, the next request pipelined
// on an API connection) is handed to Later and runs once that handling has returned to
// the event loop. So no watcher ever runs inside the code that is changing the forecourt
// (a request handler, a recreation of the server, a reset), and whatever a watcher does in
// its turn (answer, read the next request, change the configuration) meets the forecourt
// whole.
//
// Calls run in the order they were handed over, each through the one error boundary
// (GuardEvent): a failure is reported and the next call still runs. A call whose context
// object is gone by then does not run.
#include <QObject>
#include <functional>
#include <memory>

namespace vantor {

void Later(QObject* context, std::function<void()> fn);

// A notification raised any number of times during one handling and delivered once from
// the event loop afterwards: for watchers that look at what changed (the journal since
// their last look), not at each change.
class LaterOnce {
 public:
  LaterOnce(QObject* context, std::function<void()> fn) : context_(context), fn_(std::move(fn)) {}
  LaterOnce(const LaterOnce&) = delete;
  LaterOnce& operator=(const LaterOnce&) = delete;
  ~LaterOnce() { *alive_ = false; }

  void Raise();
  bool pending() const { return pending_; }

 private:
  QObject* context_;
  std::function<void()> fn_;
  bool pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor
