// vantor_event_listeners: event-stream listeners in a process of their own, as test
// scripts and browsers are, so a measurement of the forecourt counts only what the
// listeners cost the server.
//
//   vantor_event_listeners [--host 127.0.0.1] [--port 5080] [--listeners 50] [--types point,sale]
//
// Opens the listeners on ws://HOST:PORT/api/v1/events, prints "connected N" once every
// one is open, reads and counts every message, and on SIGTERM or SIGINT prints
// "listeners=N messages=M" and exits 0 (1 when a listener could not connect or was
// closed by the server).
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString host = "127.0.0.1", types;
  int port = 5080, count = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const QString value = QString::fromLocal8Bit(argv[i + 1]);
    if (key == "--host")
      host = value;
    else if (key == "--port")
      port = value.toInt();
    else if (key == "--listeners")
      count = value.toInt();
    else if (key == "--types")
      types = value;
    else {
      std::fprintf(stderr, "usage: vantor_event_listeners [--host H] [--port P] [--listeners N] [--types T]\n");
      return 2;
    }
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);

  const QUrl url(
      QString("ws://%1:%2/api/v1/events%3").arg(host).arg(port).arg(types.isEmpty() ? "" : "?types=" + types));
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  long long messages = 0;
  int open = 0;
  bool failed = false;
  for (int i = 0; i < count; ++i) {
    auto ws = std::make_unique<QWebSocket>();
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [&](const QString&) { ++messages; });
    QObject::connect(ws.get(), &QWebSocket::connected, [&] {
      if (++open == count) {
        std::printf("connected %d\n", count);
        std::fflush(stdout);
      }
    });
    QObject::connect(ws.get(), &QWebSocket::disconnected, [&] {
      if (!gStop) failed = true;
    });
    ws->open(url);
    sockets.push_back(std::move(ws));
  }
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!gStop && !failed) return;
    std::printf("listeners=%d messages=%lld\n", open, messages);
    std::fflush(stdout);
    app.exit(failed ? 1 : 0);
  });
  poll.start(50);
  return app.exec();
}
