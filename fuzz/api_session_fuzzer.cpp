// Fuzz target: sessions against the control API and the POS channels of one emulator, all
// on real loopback sockets and one event loop, as a test script and a POS meet them: up to
// four kept-alive API connections with requests pipelined on them (waits, deletes,
// configuration, gestures, faults, scenarios, views, WebSocket upgrades and frames), up
// to four POS connections sending valid and damaged frames, and turns of the event loop
// in between, in the order the input says (fuzz/api_session_ops.h). The emulator, its
// API and its scenarios live for the whole process; after each input every client resets
// its connection, and before the next every run and fault is stopped and the forecourt
// brought back to the defaults, so that an input does the same whatever ran before it.
//
// Findings (each aborts with what it saw, so that libFuzzer keeps the input): a crash or
// a sanitizer report; an answer of 500 or more that is not a deliberate 503; a request
// the API ends its connection on without answering; a request still unanswered 3 s after
// the input's last step (every wait of an input times out within 50 ms); connections the
// server keeps after their clients reset them.
//
// VANTOR_FUZZ_TRACE=1 prints every step as it runs and every answer (to read an input).
// VANTOR_FUZZ_AVOID lists, comma-separated, what the steps leave out, so that a search can
// go on past a fault already known: "wait-pipeline" sends nothing on a connection behind
// its unanswered wait, "event-stream" makes no WebSocket upgrade, "connection-count" gives
// the API room for 65536 connections and lets an input start while the API still counts
// some (its listeners and the POS connections must still be gone).
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "api/api_server.h"
#include "api/event_stream.h"
#include "api_session_ops.h"
#include "api_session_requests.h"
#include "app/site.h"
#include "emulator/emulator.h"
#include "fuzz_support.h"
#include "generator/generator.h"
#include "loopback_client.h"
#include "protocol/protocol_server.h"
#include "scenario/scenarios.h"
#include "wire/frame_codec.h"

using namespace vantor;
using namespace vantor::fuzz::session;

namespace {

constexpr std::size_t kMaxInput = 4096;
constexpr int kSettleMs = 3000;   // the end of an input waits this long for every answer
constexpr int kReleaseMs = 3000;  // and the next input this long for the server to let go

using Clock = std::chrono::steady_clock;

bool Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && *v != '0';
}

// Whether the comma-separated list in VANTOR_FUZZ_AVOID names `what`.
bool Avoided(std::string_view what) {
  const char* v = std::getenv("VANTOR_FUZZ_AVOID");
  const std::string list = "," + std::string(v ? v : "") + ",";
  return list.find("," + std::string(what) + ",") != std::string::npos;
}

struct Sent {
  std::string line;  // "POST /api/v1/journal/wait"
  bool head = false;
  bool wait = false;
};

struct ApiPeer {
  fuzz::LoopbackClient link;
  std::deque<Sent> sent;   // requests whose answers have not arrived yet
  bool webSocket = false;  // upgraded: WebSocket frames from now on
  bool closing = false;    // an answer said the connection ends
  bool raw = false;        // raw bytes went out: answers are not paired with requests
  bool lost = false;       // after raw bytes, answers that cannot be followed: dropped unread
  void Reset() {
    link.Close(true);
    sent.clear();
    webSocket = closing = raw = lost = false;
  }
};

struct PosPeer {
  fuzz::LoopbackClient link;
  std::uint16_t port = 0;
  TData held;  // the rest of a frame sent cut, sent before the next one
  void Reset() {
    link.Close(true);
    port = 0;
    held.clear();
  }
};

std::string Printable(std::string_view s, std::size_t most = 300) {
  std::string out;
  for (char c : s.substr(0, most)) out += (c >= 0x20 && c < 0x7f) ? c : '.';
  return s.size() > most ? out + "..." : out;
}

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<app::Site> site;  // the emulator and its services, as the program has them
  emulator::Emulator* emu = nullptr;
  scenario::Scenarios* scenarios = nullptr;
  std::unique_ptr<api::ApiServer> api;
  std::array<ApiPeer, kApiSlots> apis;
  std::array<PosPeer, kPosSlots> pos;
  RequestContext context;
  bool trace = Env("VANTOR_FUZZ_TRACE");
  bool nothingBehindWaits = Avoided("wait-pipeline");
  bool noEventStream = Avoided("event-stream");
  bool uncounted = Avoided("connection-count");

  Harness() {
    dir = fuzz::ScratchFolder("api-session");
    emulator::EmulatorOptions o;
    o.dataDir = dir.string() + "/";
    o.logDir = dir.string() + "/";
    o.basePort = 0;
    o.listenAddress = "127.0.0.1";
    o.heartbeatIntervalMs = 3600 * 1000;
    o.registerExePath = false;
    site = std::make_unique<app::Site>(o);
    emu = &site->emulator();
    scenarios = &site->scenarios();
    emu->Start();
    emu->sim().StopTimer();
    api::ApiOptions a;
    a.bind = "127.0.0.1";
    a.port = 0;
    a.token = "fuzz";
    if (uncounted) a.maxConnections = 65536;
    api = std::make_unique<api::ApiServer>(*emu, site->ForApi(), a);
    if (!api->Listen()) {
      std::fprintf(stderr, "the API does not listen: %s\n", qPrintable(api->error()));
      std::abort();
    }
    context.apiPort = api->port();
    context.token = "fuzz";
  }

  [[noreturn]] void Finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
  }

  void Trace(const std::string& line) {
    if (trace) std::fprintf(stderr, "  %s\n", line.c_str());
  }

  // One turn of the event loop, then of every client; true when anything happened.
  bool Turn() {
    bool any = QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int s = 0; s < kApiSlots; ++s) any = PumpApi(s) || any;
    for (PosPeer& p : pos) {
      if (!p.link.open()) continue;
      any = p.link.Pump() || any;
      p.link.in().clear();
      if (p.link.peerClosed()) p.Reset();
    }
    return any;
  }

  // Turns until nothing happens any more and at least `ms` have passed.
  void RunUntilIdle(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    int quiet = 0;
    for (int round = 0; round < 100000; ++round) {
      if (Turn()) {
        quiet = 0;
        continue;
      }
      const bool early = Clock::now() < end;
      if (++quiet >= 3 && !early) return;
      if (early) ::usleep(200);
    }
  }

  // Turns until `done` holds; false when `ms` pass first.
  bool RunUntil(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > end) return false;
      if (!Turn()) ::usleep(200);
    }
    return true;
  }

  // The answers that have arrived on an API connection, each judged and paired with its
  // request; true when a byte moved.
  bool PumpApi(int slot) {
    ApiPeer& p = apis[static_cast<std::size_t>(slot)];
    if (!p.link.open()) return false;
    const bool moved = p.link.Pump();
    std::string& in = p.link.in();
    while (!p.webSocket && !p.lost && !in.empty()) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) break;
      const std::string head = in.substr(0, end + 4);
      if (head.rfind("HTTP/1.1 ", 0) != 0) {
        // After raw bytes an answer can be taken for another's (a HEAD's has no body), and
        // the next one is then read from the middle.
        if (!p.raw) Finding("API slot " + std::to_string(slot) + ": not an HTTP answer: " + Printable(in));
        p.lost = true;
        break;
      }
      const int status = std::atoi(head.c_str() + 9);
      if (status == 100) {
        in.erase(0, end + 4);
        continue;
      }
      const Sent request = p.raw ? Sent{"(after raw bytes)"} : p.sent.empty() ? Sent{"(none)"} : p.sent.front();
      if (status == 101) {
        // The rest of the connection is the event stream's; requests sent behind the
        // upgrade went to it as WebSocket bytes.
        Trace("api " + std::to_string(slot) + ": " + request.line + " -> 101");
        p.webSocket = true;
        p.sent.clear();
        break;
      }
      const std::string lower = QByteArray::fromStdString(head).toLower().toStdString();
      const std::size_t cl = lower.find("\r\ncontent-length:");
      const bool ends = lower.find("\r\nconnection: close") != std::string::npos || cl == std::string::npos;
      std::size_t length =
          cl == std::string::npos ? in.size() - end - 4 : std::strtoul(lower.c_str() + cl + 17, nullptr, 10);
      if (request.head) length = 0;
      if (cl == std::string::npos && !p.link.peerClosed()) break;  // the body runs to the end
      if (in.size() < end + 4 + length) break;
      const std::string body = in.substr(end + 4, length);
      in.erase(0, end + 4 + length);
      Trace("api " + std::to_string(slot) + ": " + request.line + " -> " + std::to_string(status) + " " +
            Printable(body, 120));
      if (status >= 500 && status != 503 && !(p.raw && status == 501))
        Finding("API slot " + std::to_string(slot) + ": " + request.line + " answered " + std::to_string(status) +
                ": " + Printable(body));
      if (request.line.find("POST /api/v1/scenarios ") == 0 && status == 202) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        context.scenarioId = o["id"].toInt(context.scenarioId);
      }
      if (!p.sent.empty()) p.sent.pop_front();
      if (ends) {
        p.closing = true;
        p.sent.clear();
      }
    }
    if (p.webSocket || p.lost) in.clear();
    if (p.link.peerClosed()) {
      if (!p.sent.empty() && !p.closing && !p.raw && !p.webSocket)
        Finding("API slot " + std::to_string(slot) + ": the connection ended without an answer to " +
                p.sent.front().line);
      p.Reset();
    }
    return moved;
  }

  // Connects a client; false when `listens` says the server stopped listening. A connect
  // that fails while it listens is the machine's doing (no local port free while many
  // closed connections wait out their time): it is tried again a little later, and only
  // one that keeps failing is a finding.
  bool Connect(fuzz::LoopbackClient& link, std::uint16_t port, const std::function<bool()>& listens,
               const std::string& what) {
    for (int attempt = 0;; ++attempt) {
      if (!listens()) return false;
      const int error = link.Connect(port);
      if (error == 0) return true;
      if (attempt == 100) Finding(what + " refuses connections: " + std::strerror(error));
      ::usleep(50 * 1000);
      Turn();
    }
  }

  ApiPeer& OpenApi(int slot) {
    ApiPeer& p = apis[static_cast<std::size_t>(slot)];
    if (!p.link.open()) {
      p.Reset();
      Connect(
          p.link, context.apiPort, [] { return true; }, "the API");
    }
    return p;
  }

  bool Waiting(const ApiPeer& p) const {
    for (const Sent& s : p.sent)
      if (s.wait) return true;
    return false;
  }

  void Request(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int slot = a % kApiSlots;
    const auto call = static_cast<ApiCall>(b % kApiCallCount);
    const std::uint8_t flags = a & 0xFC;
    ApiPeer& p = OpenApi(slot);
    if (p.webSocket || p.closing) return;
    if (nothingBehindWaits && Waiting(p)) return;
    const HttpRequest r = ApiRequestOf(call, c, context);
    const std::string text = HttpText(r, flags, context);
    Trace("api " + std::to_string(slot) + " <- " + r.method + " " + r.target + " " + Printable(r.body, 200) +
          (flags ? " flags " + std::to_string(flags) : ""));
    p.sent.push_back({r.method + " " + r.target, r.method == "HEAD", call == kJournalWait || call == kPointWait});
    if (flags & kFlagSplit) {
      const std::size_t half = text.size() / 2;
      p.link.Send(text.substr(0, half));
      RunUntilIdle(0);
      if (!p.link.open() || p.closing) return;  // the head alone was refused
      p.link.Send(text.substr(half));
    } else {
      p.link.Send(text);
    }
  }

  void Upgrade(std::uint8_t a, std::uint8_t b) {
    ApiPeer& p = OpenApi(a % kApiSlots);
    if (p.webSocket || p.closing || noEventStream) return;
    if (nothingBehindWaits && Waiting(p)) return;
    Trace("api " + std::to_string(a % kApiSlots) + " <- upgrade, variant " + std::to_string(b));
    p.sent.push_back({"GET /api/v1/events (upgrade, variant " + std::to_string(b) + ")"});
    p.link.Send(UpgradeText(b, context));
  }

  void Raw(std::uint8_t a, std::span<const std::uint8_t> bytes) {
    const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (noEventStream && QByteArray::fromStdString(text).toLower().contains("websocket")) return;
    ApiPeer& p = OpenApi(a % kApiSlots);
    Trace("api " + std::to_string(a % kApiSlots) + " <- " + std::to_string(bytes.size()) +
          " raw bytes: " + Printable(text, 120));
    p.raw = true;
    p.sent.clear();
    p.link.Send(text);
  }

  void Pos(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int slot = a % kPosSlots;
    const int channel = kPosChannel[slot];
    PosPeer& p = pos[static_cast<std::size_t>(slot)];
    protocol::TProtocolServer* server = emu->server();
    if (!server) return;
    const std::uint16_t port = server->ChannelPort(channel);
    if (!p.link.open() || p.port != port) {
      p.Reset();
      const auto listens = [&] {
        const protocol::TProtocolServer* now = emu->server();
        const net::TSimpleTCPServer* s = now == server ? server->APCSRV(channel) : nullptr;
        return s && s->GetActive();
      };
      if (port == 0 || !Connect(p.link, port, listens, "APC" + std::to_string(channel))) return;
      p.port = port;
    }
    const auto call = static_cast<PosCall>(b % kPosCallCount);
    TData frame = fuzz::Frame(PosBody(call, c, channel));
    const int damage = (a >> 2) % 8;
    TData out = std::move(p.held);
    p.held.clear();
    switch (damage) {
      case kFlipByte: frame[1 + c % (frame.size() - 1)] ^= 0x01; break;
      case kBadChecksum: frame[5] = frame[5] == '0' ? '1' : '0'; break;
      case kCut:
        p.held.assign(frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2), frame.end());
        frame.resize(frame.size() / 2);
        break;
      case kNoisePrefix: out.insert(out.end(), {0x05, 0x30, 0x02, 0x31}); break;
      default: break;
    }
    out.insert(out.end(), frame.begin(), frame.end());
    Trace("pos " + std::to_string(slot) + " (APC" + std::to_string(channel) + ") <- request " + std::to_string(call) +
          " arg " + std::to_string(c) + (damage >= 4 ? " damage " + std::to_string(damage) : "") + ": " +
          wire::HexDump(PosBody(call, c, channel)));
    p.link.Send({reinterpret_cast<const char*>(out.data()), out.size()});
  }

  int PosConnections() const {
    int n = 0;
    if (const protocol::TProtocolServer* server = emu->server())
      for (int channel : protocol::kChannels)
        if (const net::TSimpleTCPServer* s = server->APCSRV(channel)) n += s->Connections().Count();
    return n;
  }

  // Every input ends here: each client resets its connection, and the server must let
  // every one go (judged here, so that a finding names the input that left it behind).
  void Release() {
    for (ApiPeer& p : apis) p.Reset();
    for (PosPeer& p : pos) p.Reset();
    if (!RunUntil(
            [&] {
              return (uncounted || api->connectionCount() == 0) && api->events().ListenerCount() == 0 &&
                     PosConnections() == 0;
            },
            kReleaseMs))
      Finding("the server still holds connections " + std::to_string(kReleaseMs) +
              " ms after their clients reset them: API " + std::to_string(api->connectionCount()) + ", listeners " +
              std::to_string(api->events().ListenerCount()) + ", POS " + std::to_string(PosConnections()));
  }

  // Every input starts here: nothing running, the default forecourt.
  void Reset() {
    if (const scenario::Runner* r = scenarios->running()) scenarios->Stop(r->id());
    api->Handle(api::ApiRequest{"DELETE", "/api/v1/recording", {}, {}});
    api->Handle(api::ApiRequest{"DELETE", "/api/v1/generator", {}, {}});
    emu->sim().StopTimer();
    emu->faults().Clear();
    emu->SetSpeed(1);
    emu->ResetDefaults();
    emu->ClearForecourt();
    emu->ClearJournal();
    emu->ClearFindings();
    emu->SetCheckThresholds({});
    RunUntilIdle(0);
    context.journalBase = emu->journal().next();
  }

  // After the last step: every request sent gets its answer.
  void Settle() {
    const auto unanswered = [&] {
      for (const ApiPeer& p : apis)
        if (p.link.open() && !p.raw && !p.sent.empty()) return true;
      return false;
    };
    if (RunUntil([&] { return !unanswered(); }, kSettleMs)) return;
    for (int s = 0; s < kApiSlots; ++s) {
      const ApiPeer& p = apis[static_cast<std::size_t>(s)];
      if (p.link.open() && !p.raw && !p.sent.empty())
        Finding("API slot " + std::to_string(s) + ": no answer to " + p.sent.front().line + " within " +
                std::to_string(kSettleMs) + " ms (" + std::to_string(p.sent.size()) + " requests unanswered)");
    }
  }

  void RunInput(std::span<const std::uint8_t> data) {
    fuzz::InputReader in(data);
    while (in.remaining() >= 4) {
      const auto op = static_cast<Op>(in.Byte() % kOpCount);
      const std::uint8_t a = in.Byte(), b = in.Byte(), c = in.Byte();
      switch (op) {
        case kOpen: OpenApi(a % kApiSlots); break;
        case kClose:
          Trace("api " + std::to_string(a % kApiSlots) + " closed");
          apis[a % kApiSlots].link.Close(!(a & 4));
          apis[a % kApiSlots].Reset();
          break;
        case kRequest: Request(a, b, c); break;
        case kPos: Pos(a, b, c); break;
        case kPosClose:
          Trace("pos " + std::to_string(a % kPosSlots) + " closed");
          pos[a % kPosSlots].link.Close(!(a & 4));
          pos[a % kPosSlots].Reset();
          break;
        case kRun:
          Trace("run " + std::to_string(a % 8) + " ms");
          RunUntilIdle(a % 8);
          break;
        case kFlowSteps:
          Trace("flow steps " + std::to_string(1 + a % 16));
          for (int k = 0; k <= a % 16; ++k) emu->sim().Timer1Timer();
          break;
        case kRaw: Raw(a, in.Take(b)); break;
        case kUpgrade: Upgrade(a, b); break;
        case kWsFrame: {
          ApiPeer& p = apis[a % kApiSlots];
          if (p.link.open() && p.webSocket) p.link.Send(WebSocketFrame(b));
          break;
        }
        case kFlowTimer:
          Trace(std::string("flow timer ") + (a & 1 ? "on" : "off"));
          if (a & 1) {
            emu->SetSpeed(1 + b % 100);
            emu->sim().StartTimer();
          } else {
            emu->sim().StopTimer();
          }
          break;
        case kOpCount: break;
      }
    }
    Settle();
    Release();
  }
};

Harness* H = nullptr;

// At exit the journal forgets its entries before LeakSanitizer judges: it keeps them in
// mapped memory that LeakSanitizer does not look into, so their bytes would look lost.
// The rest of the site stays (H is reachable): the event loop may not turn any more, as
// Qt's own globals are going.
void ForgetJournal() {
  if (H) H->emu->ClearJournal();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  H = new Harness();
  std::atexit(ForgetJournal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return -1;
  H->Reset();
  H->RunInput({data, size});
  return 0;
}
