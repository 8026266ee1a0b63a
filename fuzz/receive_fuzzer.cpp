// Fuzz target: the receive path of a live protocol server, with the dispatcher, every
// request handler and the simulator model behind them.
//
// The server listens on ephemeral ports and has five real POS connections (two on APC1,
// two on APC2, one on APC5) plus one connection object without a socket (its replies go
// nowhere). The input is a list of steps:
//   c < 0xD8   a read: connection c % 6 receives the next L bytes, L being the byte after
//              c (0: the rest of the input);
//   0xD8..DF   the POS of real connection (c & 7) % 5 resets its socket; the server
//              finds out when its next reply or the event loop meets the reset;
//   c >= 0xE0  a gesture on the simulated forecourt: kind c & 7, argument byte a (point
//              a & 0x1F, nozzle a >> 5);
// so that any bytes arrive whole or cut anywhere, interleaved between connections,
// between fuellings and around connections that go away. Every input starts from the same forecourt: the default
// layout, and points 1 and 2 with a stored sale in their buffer.
//
// A logon whose text holds "MASTER-RESET" waits one second by design. Before an input
// runs, every such frame has its code turned into the ignored code 2, so the target stays
// fast; the logon is fuzzed with every other text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "config/config_model.h"
#include "forecourt/forecourt_tables.h"
#include "forecourt/transaction_store.h"
#include "fuzz_support.h"
#include "wire/frame_codec.h"
#include "wire/request_params.h"
#include "protocol/protocol_server.h"
#include "protocol/socket_peer.h"
#include "emulator/emulator.h"
#include "simulator/simulator_model.h"

using namespace vantor;

namespace {

constexpr std::size_t kMaxInput = 16384;
constexpr int kChannelOfConnection[] = {1, 1, 2, 2, 5};
constexpr int kRealConnections = 5;
constexpr int kConnections = kRealConnections + 1;  // the last one has no socket
constexpr int kLooseChannel = 1;

struct Connection {
  int channel = 0;
  int fd = -1;                                // the POS side
  net::TSimpleTCPClient* accepted = nullptr;  // the server side
};

int LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -1;
}

int PeerPort(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 ? ntohs(sa.sin_port) : -2;
}

struct Harness {
  std::filesystem::path dir;
  config::ConfigModel config;
  config::ConfigModel configAtStart;
  forecourt::ForecourtTables tables;
  forecourt::ForecourtTables tablesAtStart;
  std::vector<std::uint8_t> transFileAtStart;
  std::unique_ptr<simulator::SimulatorModel> sim;
  std::unique_ptr<protocol::TProtocolServer> server;
  std::array<Connection, kRealConnections> conns;
  fuzz::LoosePos loose{kLooseChannel};
  std::size_t logLines = 0;

  Harness() {
    dir = fuzz::ScratchFolder("receive");
    config.DataDir = dir.string() + "/";
    config.SetDefaults();
    config.SaveConfig();
    config.LoadConfig();

    const std::vector<forecourt::TGradeDef> grades = emulator::ServerGrades(config);
    protocol::ServerEnvironment env;
    env.tables = &tables;
    env.dataDir = config.DataDir;
    env.basePort = 0;
    env.heartbeatIntervalMs = 3600 * 1000;
    env.lineNozzles = emulator::LineNozzles(config);

    // The server calls whichever simulator model is current.
    forecourt::ServerCallbacks cb;
    cb.authorize = [this](std::uint8_t l, std::uint8_t p, std::uint16_t v, std::uint8_t g) {
      sim->DoAuthorize(l, p, v, g);
    };
    cb.deauthorize = [this](std::uint8_t l) { sim->DoDeauthorize(l); };
    cb.logfunc = [this](const std::string& c, const std::string& s) { logLines += c.size() + s.size(); };
    cb.checkprices = [this] { return sim->DoCheckPrices(); };
    cb.stop = [this](std::uint8_t l) { sim->DoStop(l); };
    cb.fuellingdata = [this](std::uint8_t l, std::int32_t& v, std::int32_t& m) { sim->DoFuellingData(l, v, m); };
    NewSimulator();
    server = std::make_unique<protocol::TProtocolServer>(env, config.NLines, cb, grades);
    sim->SetForecourt(&server->forecourt());
    sim->ApplyLayout();

    for (int i = 0; i < kRealConnections; ++i) {
      conns[static_cast<std::size_t>(i)].channel = kChannelOfConnection[i];
      Connect(conns[static_cast<std::size_t>(i)]);
    }

    // Two stored sales waiting in their buffers.
    Sale(1, 1);
    Sale(2, 2);
    configAtStart = config;
    tablesAtStart = tables;
    transFileAtStart = *ReadWholeFile(dir / "9999.trans");
  }

  void NewSimulator() { sim = std::make_unique<simulator::SimulatorModel>(config); }

  void Sale(int fp, int nozzle) {
    sim->LiftNozzle(fp, nozzle);
    sim->DoAuthorize(static_cast<std::uint8_t>(fp), 0, 0, 0);
    sim->SetFlowRate(fp, simulator::kMaxFlowRate);
    for (int k = 0; k < 8; ++k) sim->Timer1Timer();
    sim->HangUp(fp);
  }

  void Connect(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    // A reset connection leaves the server's list once the event loop sees the reset.
    for (int round = 0; round < 100000 && Alive(c); ++round) QCoreApplication::processEvents();
    if (Alive(c)) std::abort();
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server->ChannelPort(c.channel));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A channel that stopped listening is a finding. A connect that fails while it
    // listens is the machine's doing (no local port free while other programs hold
    // many connections): try again a little later.
    for (int attempt = 0;; ++attempt) {
      if (!server->APCSRV(c.channel)->GetActive()) {
        std::fprintf(stderr, "APC%d no longer listens\n", c.channel);
        std::abort();
      }
      c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (c.fd >= 0 && ::connect(c.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) break;
      std::fprintf(stderr, "connect to APC%d failed: %s\n", c.channel, std::strerror(errno));
      if (c.fd >= 0) ::close(c.fd);
      c.fd = -1;
      if (attempt == 100) std::abort();
      QThread::msleep(50);
      QCoreApplication::processEvents();
    }
    const int port = LocalPort(c.fd);
    c.accepted = nullptr;
    for (int round = 0; round < 100000 && !c.accepted; ++round) {
      QCoreApplication::processEvents();
      for (const auto& a : server->APCSRV(c.channel)->Connections())
        if (PeerPort(a->Socket()) == port) c.accepted = a.get();
    }
    if (!c.accepted) std::abort();
  }

  // Resets the POS side of a connection (linger 0: the server meets a reset, not an end).
  void Abort(Connection& c) {
    if (c.fd < 0) return;
    const linger lg{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c.fd);
    c.fd = -1;
  }

  // Reads and drops what the server sent, until its output queues are empty.
  void Drain() {
    char buf[65536];
    for (int round = 0; round < 1000; ++round) {
      bool pending = false;
      for (Connection& c : conns) {
        while (c.fd >= 0 && ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        if (Alive(c) && c.accepted->PendingOutput() > 0) pending = true;
      }
      if (!pending) return;
      QCoreApplication::processEvents();
    }
  }

  bool Alive(const Connection& c) const {
    const net::TSimpleTCPServer* s = server->APCSRV(c.channel);
    return s && s->Connections().IndexOf(c.accepted) >= 0;
  }

  // Every input starts from the forecourt as it was after start-up.
  void Reset() {
    const std::uint16_t counterBefore = tablesAtStart.transCounter;
    const std::uint16_t counterNow = tables.transCounter;
    if (counterNow != counterBefore) {
      if (counterNow > counterBefore) {
        const std::uint64_t from = (counterBefore - 1) * forecourt::kTransRecordSize;
        const std::uint64_t to = (counterNow - 1) * forecourt::kTransRecordSize;
        WriteFileAt(dir / "9999.trans", from, std::span<const std::uint8_t>(transFileAtStart.data() + from, to - from));
      } else {
        WriteFileAt(dir / "9999.trans", 0, transFileAtStart);
      }
    }
    tables = tablesAtStart;
    config = configAtStart;
    NewSimulator();
    sim->SetForecourt(&server->forecourt());
    sim->ApplyLayout();
    for (Connection& c : conns) {
      if (c.fd < 0 || !Alive(c)) Connect(c);
      c.accepted->InputBuffer.clear();
    }
    loose.Unread().clear();
  }

  void Gesture(int kind, std::uint8_t arg) {
    const int fp = arg & 0x1F;
    const int n = arg >> 5;
    switch (kind) {
      case 0: sim->LiftNozzle(fp, n); break;
      case 1: sim->DropNozzle(fp, n); break;
      case 2: sim->HangUp(fp); break;
      case 3: sim->SetFlowRate(fp, 2 * n); break;
      case 4:
        for (int k = 0; k <= arg % 32; ++k) sim->Timer1Timer();
        break;
      case 5: sim->ReleaseOnHose(fp); break;
      case 6: sim->ApplyLayout(); break;
      default: Sale(fp, n); break;
    }
  }
};

Harness* H = nullptr;

// Whether the receive path would hand this frame to the logon handler with a text that
// holds "MASTER-RESET": a frame the codec passes, read with the handler's own reader.
bool AsksMasterReset(std::span<const std::uint8_t> frame) {
  if (frame.size() < 19 || wire::FrameFault(frame)) return false;
  if (wire::DecodeNibblePair(frame[wire::kBodyOffset + 2], frame[wire::kBodyOffset + 3]) != 1) return false;
  const wire::RequestParams params(frame.subspan(18, frame.size() - 19));
  try {
    const int n = params.PlainByte(3);
    std::string text;
    for (int k = 1; k <= n; ++k) text += static_cast<char>(params.PlainByte(3 + k));
    return text.find("MASTER-RESET") != std::string::npos;
  } catch (const wire::ERequestTooShort&) {
    return false;
  }
}

struct Step {
  int connection = -1;  // a read, or -1 for a gesture or a reset
  int reset = -1;       // the connection a reset step resets
  std::size_t offset = 0, length = 0;
  int kind = 0;
  std::uint8_t arg = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  H = new Harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  H->Reset();

  // The steps, and what each connection receives in all.
  fuzz::InputReader in({data, size});
  std::vector<Step> steps;
  std::array<TData, kConnections> stream;
  while (!in.empty()) {
    const std::uint8_t c = in.Byte();
    Step s;
    if (c >= 0xE0) {
      s.kind = c & 7;
      s.arg = in.Byte();
    } else if (c >= 0xD8) {
      s.reset = (c & 7) % kRealConnections;
    } else {
      s.connection = c % kConnections;
      const std::uint8_t l = in.Byte();
      const auto bytes = l == 0 ? in.Rest() : in.Take(l);
      TData& st = stream[static_cast<std::size_t>(s.connection)];
      s.offset = st.size();
      s.length = bytes.size();
      st.insert(st.end(), bytes.begin(), bytes.end());
    }
    steps.push_back(s);
  }
  // Frames end at each ETX whatever the cuts, so the frames of a connection are those of
  // its whole stream.
  for (TData& st : stream) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < st.size(); ++i) {
      if (st[i] != wire::kETX) continue;
      if (AsksMasterReset(std::span<const std::uint8_t>(st).subspan(start, i + 1 - start))) {
        st[start + 14] = '0';
        st[start + 15] = '2';
      }
      start = i + 1;
    }
  }

  for (const Step& s : steps) {
    if (s.reset >= 0) {
      H->Abort(H->conns[static_cast<std::size_t>(s.reset)]);
      continue;
    }
    if (s.connection < 0) {
      H->Gesture(s.kind, s.arg);
      continue;
    }
    const auto bytes =
        std::span<const std::uint8_t>(stream[static_cast<std::size_t>(s.connection)]).subspan(s.offset, s.length);
    if (s.connection == kRealConnections) {
      H->server->APC1ClientRead(H->loose, bytes);
    } else {
      Connection& c = H->conns[static_cast<std::size_t>(s.connection)];
      // A connection the server has dropped gets nothing more.
      if (H->Alive(c)) H->server->APC1ClientRead(protocol::SocketPeer::Of(*c.accepted), bytes);
    }
    H->Drain();
  }
  H->Drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
