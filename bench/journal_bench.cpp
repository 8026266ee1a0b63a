// What the journal costs a frame: a status request and its reply handed to the event hub
// with the test bench subscribed (decoded once, recorded, looked at by the checks), next to
// decoding alone. Pure in-process work, no sockets.
#include <benchmark/benchmark.h>

#include "emulator/event_hub.h"
#include "emulator/test_bench.h"
#include "wire/decoder/frame_decoder.h"
#include "wire/frame_codec.h"

using namespace vantor;

namespace {

const TData kRequest = wire::EncodeFrame(TData{0x02, 0x15, 0x00, 0x01});
const TData kReply = wire::EncodeFrame(TData{0x02, 0x95, 0x01, 0x01, 0x00, 0x02, 0x10, 0x00, 0x01});

void BM_DecodeRequestAndReply(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(wire::DecodeFrame(kRequest));
    benchmark::DoNotOptimize(wire::DecodeFrame(kReply));
  }
}
BENCHMARK(BM_DecodeRequestAndReply);

void BM_RequestAndReplyToTheJournal(benchmark::State& state) {
  emulator::EventHub hub;
  emulator::TestBench bench(hub, journal::kDefaultCapacity, {}, [](int) { return checks::PointFacts{true, 2, 0}; });
  for (auto _ : state) {
    hub.OnFrame(1, nullptr, wire::FrameDirection::Received, kRequest);
    hub.OnFrame(1, nullptr, wire::FrameDirection::Sent, kReply);
  }
  state.counters["entries"] = static_cast<double>(bench.journal().size());
}
BENCHMARK(BM_RequestAndReplyToTheJournal);

}  // namespace
