#include "app/close_on_signal.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "common/uncaught.h"

namespace vantor::app {
namespace {

// The write end of the socket pair of the one CloseOnSignal there is; -1 while none.
volatile std::sig_atomic_t g_writeFd = -1;

void OnSignal(int signo) {
  const int saved = errno;
  const char c = static_cast<char>(signo);
  // Non-blocking: a flood of signals fills the pair and the rest are dropped, which is
  // fine, since one is enough to close.
  [[maybe_unused]] ssize_t n = ::write(static_cast<int>(g_writeFd), &c, 1);
  errno = saved;
}

}  // namespace

CloseOnSignal::CloseOnSignal(std::function<void()> close) : close_(std::move(close)) {
  if (g_writeFd != -1) throw std::logic_error("a second CloseOnSignal while one is installed");
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0)
    throw std::runtime_error(std::string("cannot watch SIGINT and SIGTERM: ") + std::strerror(errno));
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Read(); });
  g_writeFd = fds_[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
}

CloseOnSignal::~CloseOnSignal() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  g_writeFd = -1;
  notifier_.reset();
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void CloseOnSignal::Read() {
  char buf[64];
  bool any = false;
  while (::read(fds_[0], buf, sizeof buf) > 0) any = true;
  if (any) GuardEvent([this] { close_(); });
}

}  // namespace vantor::app
