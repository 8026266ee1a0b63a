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
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "forecourt/forecourt_tables.h"
#include "logging/log_to_file.h"
#include "wire/frame_codec.h"
#include "protocol/protocol_server.h"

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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
