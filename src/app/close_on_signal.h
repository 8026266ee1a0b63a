#pragma once
// SIGINT and SIGTERM as events of the one thread. A signal handler may do next to nothing,
// so the handler only writes the signal's number into a socket pair; the event loop reads
// it there and runs the close it was given, as it runs every other event. The window and
// the headless program close through this in the same way: channels closed, states saved,
// exit code 0.
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace vantor::app {

class CloseOnSignal {
 public:
  // Installs the handlers of SIGINT and SIGTERM; from then on such a signal makes the event
  // loop call `close` at its next turn (signals that come together call it once; never
  // inside the handler). Throws std::runtime_error when the socket pair cannot be made.
  // One at a time.
  explicit CloseOnSignal(std::function<void()> close);
  // Puts the handlers that were there before back and closes the socket pair.
  ~CloseOnSignal();
  CloseOnSignal(const CloseOnSignal&) = delete;
  CloseOnSignal& operator=(const CloseOnSignal&) = delete;

 private:
  void Read();

  std::function<void()> close_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace vantor::app
