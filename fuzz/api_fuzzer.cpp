// Fuzz target: the control API as a client meets it, behind the socket: the bytes of one
// connection read by the request reader in pieces whose sizes the input chooses, each
// head checked (host, origin, token, media type) before its body is read, and every whole
// request answered by the route table with its JSON body parsed and acted on, over one
// emulator with its protocol server and simulator model.
//
// Input: byte 0 picks the piece size (1 + byte % 64, 0 for the rest at once); the rest is
// the connection's bytes. The API is on 127.0.0.1:5080 with the token "fuzz", so that the
// seeds (fuzz/corpus/api/) reach the routes with "Host: 127.0.0.1:5080" and
// "Authorization: Bearer fuzz".
//
// Findings: a crash or a sanitizer report, a request that the reader passed on with a
// body past its bound, and an answer of 500 or more (a route that met what it did not
// expect).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/api_server.h"
#include "api/http_front.h"
#include "api/http_request.h"
#include "emulator/emulator.h"
#include "fuzz_support.h"
#include "generator/generator.h"
#include "recording/recorder.h"
#include "scenario/scenarios.h"

using namespace vantor;

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

struct Harness {
  std::filesystem::path dir;
  std::unique_ptr<emulator::Emulator> emu;
  // The site's services the routes speak for.
  std::unique_ptr<generator::Generator> customers;
  std::unique_ptr<recording::Recorder> recorder;
  std::unique_ptr<scenario::Scenarios> scenarios;
  std::unique_ptr<api::ApiServer> api;

  Harness() {
    dir = fuzz::ScratchFolder("api");
    emulator::EmulatorOptions o;
    o.dataDir = dir.string() + "/";
    o.logDir = dir.string() + "/";
    o.basePort = 0;
    o.heartbeatIntervalMs = 3600 * 1000;
    o.registerExePath = false;
    emu = std::make_unique<emulator::Emulator>(o);
    emu->Start();
    emu->sim().StopTimer();
    api::ApiOptions a;
    a.bind = "127.0.0.1";
    a.port = 5080;  // not listened on: the requests come from the input
    a.token = "fuzz";
    customers = std::make_unique<generator::Generator>(*emu);
    recorder = std::make_unique<recording::Recorder>(*emu);
    scenarios = std::make_unique<scenario::Scenarios>(*emu, scenario::Hooks{});
    api = std::make_unique<api::ApiServer>(*emu, api::ApiServices{*customers, *recorder, *scenarios}, a);
  }
};

Harness* H = nullptr;

[[noreturn]] void Finding(const char* what, int status) {
  std::fprintf(stderr, "finding: %s (status %d)\n", what, status);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InitProcess();
  H = new Harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return -1;
  // Each input starts without faults, at speed 1.
  H->emu->faults().Clear();
  H->emu->sim().SetSpeed(1);

  const qsizetype piece = data[0] == 0 ? qsizetype{1 << 30} : 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const qsizetype total = static_cast<qsizetype>(size - 1);
  api::HttpRequestReader reader;
  qsizetype at = 0;
  using State = api::HttpRequestReader::State;
  while (at <= total) {
    const qsizetype offer = std::min(piece, total - at);
    const qsizetype took = reader.Feed(bytes + at, offer);
    at += took;
    if (reader.state() == State::Failed) {
      const int s = reader.refusal().status;
      if (s != 400 && s != 413 && s != 431 && s != 501) Finding("unexpected refusal from the reader", s);
      break;
    }
    if (reader.state() == State::Head) {
      if (took == 0 && offer == total - at) break;  // the input ends inside a head
      continue;
    }
    // The head is whole: it is checked before the body is read, as the front does.
    if (const auto refusal = H->api->CheckHead(reader.head())) {
      if (refusal->status >= 500) Finding("a head check answered 5xx", refusal->status);
      break;  // the connection ends
    }
    if (reader.head().IsWebSocketUpgrade()) break;  // the connection's WebSocket framing from here on
    while (reader.state() == State::Body && at < total) at += reader.Feed(bytes + at, std::min(piece, total - at));
    if (reader.state() == State::Failed) continue;
    if (reader.state() != State::Done) break;  // the input ends inside a body
    if (reader.body().size() > api::kMaxBodyBytes) Finding("a body past its bound was passed on", 0);
    const api::HttpAnswer answer = H->api->Answer(reader.head(), reader.body());
    if (answer.status >= 500) Finding("a route answered 5xx", answer.status);
    if (!reader.head().KeepsAlive()) break;
    reader.Reset();
    if (at == total) break;
  }
  return 0;
}
