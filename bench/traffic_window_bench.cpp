// vantor_traffic_bench: the emulator (protocol server on the given ports, traffic log
// on) with the "Traffic" window open or closed, for measuring what the window costs the
// server: run vantor_loadgen rtt / rps against it while it runs.
//
//   QT_QPA_PLATFORM=offscreen vantor_traffic_bench [--base-port 6000] [--window open|closed]
//       [--rate 10000] [--seconds 30]
//
// The window's feed is the emulator's event hub, so every frame the load generator causes
// reaches it; --rate N adds N synthetic frames a second (status requests, replies and
// broadcasts) on top. Both reach the window only while it is subscribed. Meanwhile a
// 5 ms timer measures how late the event loop runs it (the lag that socket handling and
// the window's repaints both see). On exit (after --seconds, or SIGINT / SIGTERM) it
// prints one line:
//   traffic window=open rate=10000 delivered=N stored=N lag_p50_us= lag_p99_us= lag_max_us=
// (delivered: synthetic frames handed to the window; stored: frames the window holds)
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "gui/traffic_window.h"
#include "inspector/decode_command.h"
#include "wire/frame_codec.h"
#include "emulator/emulator.h"
#include "emulator/traffic_feed.h"

namespace {

using vantor::inspector::Direction;
using vantor::inspector::TrafficFrame;
using vantor::inspector::TrafficSink;

int signalPipe[2];
void OnSignal(int) { [[maybe_unused]] auto n = write(signalPipe[1], "x", 1); }

std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
  std::map<std::string, std::string> kv;
  for (int i = 1; i + 1 < argc; i += 2) kv[std::string(argv[i]).substr(2)] = argv[i + 1];
  return kv;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// What a busy POS session looks like: a status request, its reply and a broadcast.
std::vector<TrafficFrame> SessionFrames() {
  using vantor::TData;
  auto frame = [](int channel, std::string client, Direction d, TData body) {
    return TrafficFrame{{}, channel, std::move(client), d, vantor::wire::EncodeFrame(body)};
  };
  return {frame(1, "127.0.0.1:40001", Direction::Received, {0x01, 0x15, 0x01, 0x01}),
          frame(1, "127.0.0.1:40001", Direction::Sent, {0x01, 0x95, 0x01, 0x01, 0x11, 0x02, 0x52, 0x00, 0x03}),
          frame(2, "", Direction::Broadcast, {0x02, 0x95, 0x00, 0x01, 0x11, 0x04, 0x52, 0x00})};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  auto kv = ParseArgs(argc, argv);
  auto arg = [&](const char* k, const char* def) { return kv.count(k) ? kv[k] : std::string(def); };
  const bool open = arg("window", "open") == "open";
  const int rate = std::stoi(arg("rate", "10000"));
  const int seconds = std::stoi(arg("seconds", "30"));

  std::string tmpl = (std::filesystem::temp_directory_path() / "vantor-traffic-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  const std::string dir = tmpl + "/";
  vantor::emulator::EmulatorOptions o;
  o.dataDir = dir + "data/";
  o.logDir = dir;
  o.basePort = static_cast<std::uint16_t>(std::stoi(arg("base-port", "6000")));
  o.registerExePath = false;
  vantor::emulator::Emulator emulator(o);
  emulator.Start();

  // The server's frames and the synthetic ones; the window subscribes when shown.
  const vantor::inspector::TrafficFeed hubFeed = vantor::emulator::TrafficFeedOf(emulator.events());
  std::vector<TrafficSink> sinks;
  vantor::inspector::TrafficFeed feed = [&](TrafficSink sink) {
    auto stopHub = hubFeed(sink);
    sinks.push_back(std::move(sink));
    const std::size_t slot = sinks.size() - 1;
    return [&sinks, slot, stopHub] {
      sinks[slot] = nullptr;
      stopHub();
    };
  };
  vantor::gui::TrafficWindow window(feed, [&] { return vantor::inspector::DecimalPlacesOf(emulator.config()); });
  if (open) window.show();

  const std::vector<TrafficFrame> session = SessionFrames();
  long long delivered = 0, generated = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer generator;
  generator.setTimerType(Qt::PreciseTimer);
  QObject::connect(&generator, &QTimer::timeout, [&] {
    const long long due = clock.nsecsElapsed() / 1000 * rate / 1000000;
    for (; generated < due; ++generated) {
      TrafficFrame f = session[static_cast<std::size_t>(generated % static_cast<long long>(session.size()))];
      f.time = std::chrono::system_clock::now();
      for (const TrafficSink& s : sinks)
        if (s) {
          s(f);
          ++delivered;
        }
    }
  });
  if (rate > 0) generator.start(1);

  std::vector<double> lagUs;
  QElapsedTimer since;
  since.start();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    lagUs.push_back(std::max(0.0, static_cast<double>(since.nsecsElapsed()) / 1000.0 - 5000.0));
    since.restart();
  });
  probe.start(5);

  if (pipe(signalPipe) != 0) return 1;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();

  std::printf("traffic window=%s rate=%d delivered=%lld stored=%zu lag_p50_us=%.0f lag_p99_us=%.0f lag_max_us=%.0f\n",
              open ? "open" : "closed", rate, delivered, window.model().stored(), Percentile(lagUs, 0.5),
              Percentile(lagUs, 0.99), Percentile(lagUs, 1.0));
  window.close();
  emulator.Close();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
