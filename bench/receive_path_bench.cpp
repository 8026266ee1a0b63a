// Frames per second through the receive path on loopback: a POS client sends batches of
// requests on one connection and waits for every reply, with the traffic log off and on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "forecourt/forecourt_tables.h"
#include "logging/log_to_file.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"
#include "wire/peer.h"

using namespace vantor;

namespace {

struct Bench {
  std::filesystem::path dir;
  forecourt::ForecourtTables tables;
  logging::TLogToFile log;
  std::unique_ptr<protocol::TProtocolServer> server;
  int fd = -1;

  explicit Bench(bool logOn) {
    char tmpl[] = "/tmp/vantor-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    protocol::ServerEnvironment env;
    env.tables = &tables;
    env.dataDir = dir.string() + "/";
    env.basePort = 0;
    env.lineNozzles[0] = {1, 2, 0, 0, 0};
    forecourt::ServerCallbacks cb;
    const std::string logFile = (dir / "vantor.log").string();
    if (logOn) {
      log.SetIncDateTime(true);
      log.SetIncSeparator(true);
      log.SetSeparator("---");
      cb.logfunc = [this, logFile](const std::string& c, const std::string& s) {
        log.WriteToLogFile(c, 0, 0, false, "All", logFile);
        log.WriteToLogFile(s, 0, 0, false, "All", logFile);
      };
    }
    server = std::make_unique<protocol::TProtocolServer>(env, 1, cb, std::vector<forecourt::TGradeDef>{});
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->ChannelPort(1));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  ~Bench() {
    ::close(fd);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Sends `count` copies of a frame and pumps until `count` replies have arrived.
  void RoundTrip(const TData& batch, int count) {
    std::size_t off = 0;
    int replies = 0;
    char buf[65536];
    while (replies < count) {
      if (off < batch.size()) {
        const ssize_t n = ::send(fd, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
        if (n > 0) off += static_cast<std::size_t>(n);
      }
      QCoreApplication::processEvents();
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) replies += buf[i] == 0x03;
      }
    }
  }
};

void ReceivePath(benchmark::State& state, bool logOn, const TData& body) {
  Bench b(logOn);
  const int batchSize = static_cast<int>(state.range(0));
  TData batch;
  const TData frame = wire::EncodeFrame(body);
  for (int i = 0; i < batchSize; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
  for (auto _ : state) b.RoundTrip(batch, batchSize);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batchSize);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * batchSize, benchmark::Counter::kIsRate);
}

const TData kAck{0x01, 0x04, 0x00};
const TData kStatus{0x01, 0x15, 0x00, 0x01};

void BM_ReceivePath_Ack_LogOff(benchmark::State& s) { ReceivePath(s, false, kAck); }
void BM_ReceivePath_Status_LogOff(benchmark::State& s) { ReceivePath(s, false, kStatus); }
void BM_ReceivePath_Status_LogOn(benchmark::State& s) { ReceivePath(s, true, kStatus); }
BENCHMARK(BM_ReceivePath_Ack_LogOff)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_ReceivePath_Status_LogOff)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK(BM_ReceivePath_Status_LogOn)->Arg(1)->Arg(100)->UseRealTime();

// A POS of APC1 without a link: its replies go nowhere.
class Nowhere final : public wire::Peer {
  Q_OBJECT

 public:
  Nowhere() : Peer(1, "127.0.0.1", 0) {}
  void Send(std::span<const std::uint8_t>) override {}
};

// The receive path without the sockets: reads go straight to APC1ClientRead for a peer
// of the benchmark's own, so the figure is the cutting into frames, the decoding, the
// handlers and the encoding of the replies alone, free of the loopback's noise. 100 requests of the given bodies in
// turn, handed over in one read (piece 0) or in reads of `piece` bytes, which makes every frame wait for its end in the
// connection's input.
void InProcess(benchmark::State& state, const std::vector<TData>& bodies) {
  Bench b(false);
  Nowhere client;
  constexpr int kFrames = 100;
  TData batch;
  for (int i = 0; i < kFrames; ++i) {
    const TData frame = wire::EncodeFrame(bodies[static_cast<std::size_t>(i) % bodies.size()]);
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    if (piece == 0) {
      b.server->APC1ClientRead(client, batch);
      continue;
    }
    for (std::size_t at = 0; at < batch.size(); at += piece)
      b.server->APC1ClientRead(client,
                               std::span<const std::uint8_t>(batch).subspan(at, std::min(piece, batch.size() - at)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
}

// A point's status (one parameter), and requests with several: a preset authorisation, a
// prepay, an unlock by a POS that holds no lock (no reply), a point's totals.
const std::vector<TData> kStatusOnly{kStatus};
const std::vector<TData> kParameterMix{{0x01, 0x24, 0x01, 0x01, 0x03, 0x02, 0x00, 0x12, 0x50},
                                       {0x01, 0x25, 0x00, 0x01, 0x03, 0x01, 0x00, 0x10, 0x00},
                                       {0x01, 0x30, 0x00, 0x01, 0x03, 0x00, 0x42},
                                       {0x01, 0x11, 0x00, 0x01},
                                       kStatus};

void BM_ReceiveInProcess_Status(benchmark::State& s) { InProcess(s, kStatusOnly); }
void BM_ReceiveInProcess_ParameterMix(benchmark::State& s) { InProcess(s, kParameterMix); }
BENCHMARK(BM_ReceiveInProcess_Status)->Arg(0)->Arg(7);
BENCHMARK(BM_ReceiveInProcess_ParameterMix)->Arg(0)->Arg(7);

}  // namespace

#include "receive_path_bench.moc"
