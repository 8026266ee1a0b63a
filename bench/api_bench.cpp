// The control API's speed: a scripted whole sale, a GET round trip, and what event-stream
// listeners add to a status change reaching 100 POS clients on APC2. Everything runs in
// this process on real loopback sockets, the emulator on the same event loop as the
// clients, so the figures include the clients' own work.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <chrono>
#include <memory>
#include <vector>

#include "api/event_stream.h"
#include "api_site.h"
#include "forecourt/fp_record.h"
#include "journal/journal.h"
#include "support/event_loop.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Lift, POS authorises 40.00, dispense 40.00, POS locks, reads and clears the sale.
void BM_ScriptedSale40(benchmark::State& state) {
  ApiSite site;
  auto pos = site.LogOn();
  int trans = 0;
  for (auto _ : state) {
    site.Post("/api/v1/points/1/lift", R"({"nozzle": 1})");
    pos->SendBody(AuthoriseVolume(1, 4000));
    PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == forecourt::fpsStarting; });
    site.Post("/api/v1/points/1/dispense", R"({"volume": "40.00"})");
    trans = site.emu().tables().fpTable.Find(1)->transSeqNo;
    pos->SendBody(LockAndRead(1, trans, 3));
    pos->SendBody(Clear(1, trans, 3));
    PumpUntil([&] { return site.emu().tables().fpTable.Find(1)->state == forecourt::fpsIdle; });
    while (pos->WaitFrames(1, 0)) pos->NextBody();
  }
}
BENCHMARK(BM_ScriptedSale40)->Unit(benchmark::kMillisecond)->MinTime(2);

// A blocking TCP connection to the loopback port, without Nagle's delay; -1 when refused.
int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends the request and reads until the whole answer (head and Content-Length bytes of
// body) is in; the answer, empty on any failure.
std::string Exchange(int fd, const std::string& request) {
  std::string in;
  if (::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return in;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
    in.append(buf, static_cast<std::size_t>(n));
    const auto end = in.find("\r\n\r\n");
    const auto cl = in.find("Content-Length: ");
    if (end != std::string::npos && cl != std::string::npos && in.size() >= end + 4 + std::stoul(in.substr(cl + 16)))
      break;
  }
  return in;
}

// One GET over a fresh blocking connection, as curl does; false on any failure.
bool BlockingGet(std::uint16_t port, const std::string& path) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  const std::string in = Exchange(fd, request);
  ::close(fd);
  return in.rfind("HTTP/1.1 200", 0) == 0;
}

// GET a point: the client in a thread of its own with blocking sockets, the server on
// this thread's event loop; p50 and p99 of the round trip as counters (µs).
void BM_GetPoint(benchmark::State& state) {
  ApiSite site;
  std::vector<double> us;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread client([&] {
      const auto t0 = std::chrono::steady_clock::now();
      ok = BlockingGet(site.apiPort(), "/api/v1/points/1");
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
    client.join();
    if (!ok) state.SkipWithError("GET failed");
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_GetPoint)->Unit(benchmark::kMicrosecond)->MinTime(2);

// A status change (lift, then hang-up) until all 100 APC2 clients have its frame, with
// state.range(0) event-stream listeners of every type.
void BM_StatusTo100Clients(benchmark::State& state) {
  ApiSite site;
  std::vector<std::unique_ptr<PosClient>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(site.Connect(2));
  std::vector<std::unique_ptr<QWebSocket>> listeners;
  for (int i = 0; i < state.range(0); ++i) {
    auto ws = std::make_unique<QWebSocket>();
    QObject::connect(ws.get(), &QWebSocket::textMessageReceived, [](const QString&) {});
    ws->open(QUrl(QString("ws://127.0.0.1:%1/api/v1/events").arg(site.apiPort())));
    listeners.push_back(std::move(ws));
  }
  PumpUntil([&] { return site.api().events().ListenerCount() == state.range(0); }, 10000);
  simulator::SimulatorModel& sim = site.emu().sim();
  bool lifted = false;
  for (auto _ : state) {
    if (lifted)
      sim.HangUp(1);
    else
      sim.LiftNozzle(1, 1);
    lifted = !lifted;
    for (auto& c : clients) {
      c->WaitFrames(1, 3000);
      c->NextFrame();
    }
  }
  state.counters["listeners"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StatusTo100Clients)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond)->MinTime(2);

// A journal wait pending when a POS sends the frame it waits for: the time from the POS's
// send to the whole answer at the waiting client. The client is in a thread of its own
// with a blocking socket (as a test's client is a process of its own), the POS and the
// emulator on this thread's event loop; the journal holds 100 000 entries. p50 and p99 of
// the iterations as counters (µs).
void BM_JournalWaitAnswer(benchmark::State& state) {
  ApiSite site;
  auto pos = site.LogOn();
  const TData status{0x02, 0x15, 0x00, 0x01};
  while (site.emu().journal().size() < journal::kDefaultCapacity) {
    for (int i = 0; i < 500; ++i) pos->SendBody(status);
    pos->WaitFrames(500, 10000);
    while (pos->pending() > 0) pos->NextFrame(0);
  }
  const TData clear{0x02, 0x31, 0x00, 0x04, 0x00, 0x00, 0x01};
  const std::string body = R"({"match": {"name": "ClearTransRequest", "fp": 4}, "timeoutMs": 10000})";
  const std::string request =
      "POST /api/v1/journal/wait HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(site.apiPort()) +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  std::vector<double> us;
  for (auto _ : state) {
    std::atomic<bool> answered{false};
    std::chrono::steady_clock::time_point at;
    const int before = site.api().pendingWaits();
    std::thread client([&] {
      const int fd = ConnectLoopback(site.apiPort());
      if (fd >= 0) Exchange(fd, request);
      at = std::chrono::steady_clock::now();
      if (fd >= 0) ::close(fd);
      answered = true;
    });
    PumpUntil([&] { return site.api().pendingWaits() > before; });
    const auto t0 = std::chrono::steady_clock::now();
    pos->SendBody(clear);
    PumpUntil([&] { return answered.load(); }, 10000);
    client.join();
    us.push_back(std::chrono::duration<double, std::micro>(at - t0).count());
    while (pos->WaitFrames(1, 0)) pos->NextFrame(0);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(BM_JournalWaitAnswer)->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
