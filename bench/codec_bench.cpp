// Speed of the frame codec: encoding bodies, decoding received frames, the log renderings.
#include <benchmark/benchmark.h>

#include "wire/frame_codec.h"
#include "wire/request_params.h"

using namespace vantor;
using namespace vantor::wire;

namespace {

TData Body(std::size_t n) {
  TData b(n);
  // Values wrap modulo 256: i = 0 gives 11, i = 7 gives 270 - 256 = 14.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return b;
}

void BM_EncodeFrame(benchmark::State& state) {
  const TData body = Body(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(EncodeFrame(body));
  // The rate counts body bytes, not the bytes of the encoded frame.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFrame)->Arg(4)->Arg(17)->Arg(28)->Arg(300);

// Decoding as the receive path does it: header bytes, then every parameter byte.
void BM_DecodeFrame(benchmark::State& state) {
  const TData frame = EncodeFrame(Body(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    const int apc = DecodeNibblePair(frame[12], frame[13]);
    const int code = DecodeNibblePair(frame[14], frame[15]);
    const RequestParams p(std::span<const std::uint8_t>(frame).subspan(18, frame.size() - 19));
    int sum = apc + code;
    for (int b = 3; b <= p.LastByteIndex(); ++b) sum += p.PlainByte(b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFrame)->Arg(4)->Arg(17)->Arg(300);

void BM_PutBcd(benchmark::State& state) {
  TData body(16);
  std::int32_t v = 0;
  for (auto _ : state) {
    // A new value each pass keeps the call from being folded into a constant.
    PutBcd(body, 5, 6, v++);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutBcd);

void BM_HexDump(benchmark::State& state) {
  const TData frame = EncodeFrame(Body(16));
  for (auto _ : state) benchmark::DoNotOptimize(HexDump(frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HexDump);

void BM_FrameTextHexDump(benchmark::State& state) {
  // The same 16-byte body as in BM_HexDump, so the two timings can be compared.
  const TData frame = EncodeFrame(Body(16));
  for (auto _ : state) benchmark::DoNotOptimize(FrameTextHexDump(frame));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameTextHexDump);

}  // namespace

// Defines main, so it must stay outside the unnamed namespace.
BENCHMARK_MAIN();
