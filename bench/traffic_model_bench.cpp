// Speed of the traffic table's parts: appending a frame (what the server's event loop
// pays per frame while the window is open) and the batch step that decodes and inserts
// 1 000 frames (100 ms at 10 000 frames a second), with the table at its bound.
#include <benchmark/benchmark.h>

#include "inspector/traffic_model.h"
#include "wire/frame_codec.h"

using namespace vantor;
using vantor::inspector::Direction;
using vantor::inspector::TrafficFrame;
using vantor::inspector::TrafficModel;

namespace {

TrafficFrame StatusReply() {
  return TrafficFrame{std::chrono::system_clock::now(), 1, "127.0.0.1:40001", Direction::Sent,
                      wire::EncodeFrame(TData{0x01, 0x95, 0x01, 0x01, 0x11, 0x02, 0x52, 0x00, 0x03})};
}

void BM_Append(benchmark::State& state) {
  TrafficModel model;
  const TrafficFrame f = StatusReply();
  for (auto _ : state) {
    model.Append(f);
    if (model.waiting() >= 1000) {
      state.PauseTiming();
      model.Clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Append);

void BM_BatchStep(benchmark::State& state) {
  TrafficModel model;
  const TrafficFrame f = StatusReply();
  for (std::size_t i = 0; i < TrafficModel::kDefaultCapacity; ++i) model.Append(f);
  model.Flush();
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < state.range(0); ++i) model.Append(f);
    state.ResumeTiming();
    model.Flush();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchStep)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
