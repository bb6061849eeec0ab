// The RAP ring's hand-over on the generator thread: the cost of one TakePacket (with the
// rate check) and of one NeedsForcing, with packets always waiting and the limits set
// so that every take succeeds; and the main thread's put of a client's Write.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "rap/rap_handler.h"

namespace {

using pagora::RAPHandler;

void BM_TakePacket(benchmark::State& state) {
  pagora::ManualClock clock(0, 1);
  pagora::ScopedClock scoped(clock);
  RAPHandler handler("Bench", true, pagora::Sequence{}, 1024);
  std::string_view refusal;
  handler.SetConfigItem(RAPHandler::kMaxPackets, "1e12", refusal);
  const std::vector<std::uint8_t> batch(512 * pagora::kPacketSize, 0x2A);
  std::array<std::uint8_t, pagora::kPacketSize> out{};
  std::uint32_t now = 1;
  for (auto _ : state) {
    if (handler.Waiting() == 0) {
      state.PauseTiming();
      handler.PutPackets(batch);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(handler.TakePacket(pagora::LinePacket(out), now += 20));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_TakePacket);

void BM_NeedsForcing(benchmark::State& state) {
  RAPHandler handler("Bench", true, pagora::Sequence{}, 16);
  std::string_view refusal;
  handler.SetConfigItem(RAPHandler::kMinPackets, "100", refusal);
  const std::vector<std::uint8_t> one(pagora::kPacketSize, 0x2A);
  handler.PutPackets(one);
  std::uint32_t now = 1;
  for (auto _ : state) benchmark::DoNotOptimize(handler.NeedsForcing(now += 20));
}
BENCHMARK(BM_NeedsForcing);

void BM_PutWrite(benchmark::State& state) {
  RAPHandler handler("Bench", true, pagora::Sequence{}, 4096);
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> batch(count * pagora::kPacketSize, 0x2A);
  std::array<std::uint8_t, pagora::kPacketSize> out{};
  std::string_view refusal;
  handler.SetConfigItem(RAPHandler::kMaxPackets, "1e12", refusal);
  for (auto _ : state) {
    if (!handler.PutPackets(batch)) {
      state.PauseTiming();
      while (handler.TakePacket(pagora::LinePacket(out), 1)) {
      }
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_PutWrite)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
