// BER encoding and decoding of full page sets: every subpage carries all 26 rows and
// all 48 extension packets, the largest a page object can be. Reports MB/s of encoded
// bytes for the protocol object (PageSet, type 16) and for the page file form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/ttx_page_file.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "transport/ber_byte_sink.h"
#include "transport/ber_byte_source.h"
#include "transport/io_object_encoder.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora {
namespace {

MultiTTXTransmitPage FullSet(int subpages) {
  MultiTTXTransmitPage set;
  for (int s = 0; s < subpages; ++s) {
    TTXTransmitPage page;
    page.SetPageNumber(0x1A0);
    page.SetSubcode(static_cast<std::uint16_t>(s + 1));
    PacketData data;
    for (int row = 0; row < kPageRowCount; ++row) {
      for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = OddParity(static_cast<std::uint8_t>(0x20 + (row * 7 + static_cast<int>(i)) % 95));
      }
      page.SetPacket(row, data);
    }
    for (int row = kFirstExtensionRow; row <= kLastExtensionRow; ++row) {
      for (unsigned code = 0; code < kDesignationCodeCount; ++code) {
        data.fill(Hamming84Nibble(code ^ 5));
        data[0] = Hamming84Nibble(code);
        page.SetPacket(row, data);
      }
    }
    page.SetMinSubpageTime(8000);
    page.SetClockMode(1);
    set.AppendWithAttributes(page);
  }
  set.SetMaxTransmitTime(30000);
  return set;
}

void BM_EncodePageSet(benchmark::State& state) {
  const MultiTTXTransmitPage set = FullSet(static_cast<int>(state.range(0)));
  IO_MultiTTXTransmitPage_NS_::OObj object;
  object.SetPageSet(&set);
  IO_ObjectEncoder encoder;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(encoder.EncodedSize(object));
  for (auto _ : state) {
    bytes.clear();
    BER_VectorSink sink(bytes);
    encoder.Encode(object, sink);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_EncodePageSet)->Arg(1)->Arg(16)->Arg(80);

void BM_DecodePageSet(benchmark::State& state) {
  const MultiTTXTransmitPage set = FullSet(static_cast<int>(state.range(0)));
  IO_MultiTTXTransmitPage_NS_::OObj object;
  object.SetPageSet(&set);
  const std::vector<std::uint8_t> bytes = IO_EncodeObject(object);
  TTXReplyGenerator generator;
  for (auto _ : state) {
    BER_SpanSource source(bytes);
    auto decoded = generator.DecodeObject(source);
    if (decoded == nullptr) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_DecodePageSet)->Arg(1)->Arg(16)->Arg(80);

void BM_WritePageFile(benchmark::State& state) {
  const MultiTTXTransmitPage set = FullSet(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t> file = TTXEncodePageFile(set);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}
BENCHMARK(BM_WritePageFile)->Arg(1)->Arg(16);

void BM_ReadPageFile(benchmark::State& state) {
  const std::vector<std::uint8_t> file =
      TTXEncodePageFile(FullSet(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    MultiTTXTransmitPage set;
    if (!TTXDecodePageFile(file, set)) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(set.Count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadPageFile)->Arg(1)->Arg(16);

}  // namespace
}  // namespace pagora
BENCHMARK_MAIN();
