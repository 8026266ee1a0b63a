#include "app/headless.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

#include "common/uncaught.h"

namespace vantor::app {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int signo) {
  const char c = static_cast<char>(signo);
  [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

}  // namespace

int RunHeadless(emulator::Emulator& emulator, const std::function<int()>& started) {
  // Signals reach the event loop through a socket pair, so closing runs on the one
  // thread like every other event.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return 1;
  QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(g_signalPipe[0], &c, 1);
    GuardEvent([&] { emulator.Close(); });
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);

  QObject::connect(&emulator, &emulator::Emulator::statusChanged, [](const QString& text) {
    if (!text.isEmpty()) std::fprintf(stderr, "vantor: %s\n", text.toLocal8Bit().constData());
  });
  // A configuration the program could not read (set aside as "init.dat.bad", the default
  // forecourt in its place) is said on stderr, where a headless user looks.
  QObject::connect(&emulator, &emulator::Emulator::configError, [](const QString& text) {
    for (const QString& line : text.split('\n'))
      std::fprintf(stderr, "vantor: %s\n", line.toLocal8Bit().constData());
  });
  emulator.Start();
  int rc = started ? started() : 0;
  if (rc != 0)
    GuardEvent([&] { emulator.Close(); });
  else
    rc = QCoreApplication::exec();
  ::close(g_signalPipe[0]);
  ::close(g_signalPipe[1]);
  return rc;
}

}  // namespace vantor::app
