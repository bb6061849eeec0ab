#include "pagefile/ttx_page_file.h"

#include <algorithm>
#include <memory>

#include "pagefile/io_multi_ttx_packet_page.h"
#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_ttx_packet_page.h"
#include "pagefile/io_ttx_transmit_page.h"
#include "transport/ber_byte_sink.h"
#include "transport/ber_byte_source.h"
#include "transport/io_object_encoder.h"
#include "transport/io_object_generator.h"

namespace pagora {

namespace {

// Knows the four page object types of the file form.
class PageFileGenerator final : public IO_ObjectGenerator {
 public:
  PageFileGenerator() {
    AddCollector(std::make_unique<IO_TTXPacketPage_NS_::IObjCollector>(kPageFilePacketPage));
    AddCollector(std::make_unique<IO_MultiTTXPacketPage_NS_::IObjCollector>(kPageFilePageSet));
    AddCollector(std::make_unique<IO_TTXTransmitPage_NS_::IObjCollector>(kPageFileTransmitPage));
    AddCollector(
        std::make_unique<IO_MultiTTXTransmitPage_NS_::IObjCollector>(kPageFilePageSetWithTiming));
  }
};

std::span<const std::uint8_t> BannerBytes() {
  return {reinterpret_cast<const std::uint8_t*>(kTTXPageFileBanner.data()),
          kTTXPageFileBanner.size()};
}

void Encode(const MultiTTXTransmitPage& set, BER_ByteSink& sink) {
  sink.Put(BannerBytes());
  IO_MultiTTXTransmitPage_NS_::OObj object(kPageFilePageSetWithTiming);
  object.SetPageSet(&set);
  IO_ObjectEncoder().Encode(object, sink);
}

}  // namespace

std::vector<std::uint8_t> TTXEncodePageFile(const MultiTTXTransmitPage& set) {
  std::vector<std::uint8_t> bytes;
  BER_VectorSink sink(bytes);
  Encode(set, sink);
  return bytes;
}

bool TTXWritePageSet(std::ostream& out, const MultiTTXTransmitPage& set) {
  BER_OStreamSink sink(out);
  Encode(set, sink);
  return !out.fail();
}

bool TTXDecodePageFile(std::span<const std::uint8_t> bytes, MultiTTXTransmitPage& set) {
  const std::span<const std::uint8_t> banner = BannerBytes();
  if (bytes.size() < banner.size() || !std::equal(banner.begin(), banner.end(), bytes.begin())) {
    return false;
  }
  BER_SpanSource source(bytes.subspan(banner.size()));
  PageFileGenerator generator;
  const std::unique_ptr<IO_InputObject> object = generator.DecodeObject(source);
  if (object == nullptr) return false;

  if (auto* timed_set = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get())) {
    set.Clear();
    set.CopyWithTiming(timed_set->set);
  } else if (auto* plain_set = dynamic_cast<IO_MultiTTXPacketPage_NS_::IObj*>(object.get())) {
    set.Assign(plain_set->set);
  } else if (auto* timed_page = dynamic_cast<IO_TTXTransmitPage_NS_::IObj*>(object.get())) {
    set.AppendWithAttributes(timed_page->page);
  } else if (auto* page = dynamic_cast<IO_TTXPacketPage_NS_::IObj*>(object.get())) {
    set.Append(page->page);
  } else {
    return false;
  }
  return true;
}

bool TTXReadPageSet(std::istream& in, MultiTTXTransmitPage& set) {
  // A bounded read of the whole file: the decoder then knows exactly how many bytes
  // are left for every length it meets.
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kChunk = 64 * 1024;
  while (in && bytes.size() < kTTXPageFileMaxSize) {
    const std::size_t old_size = bytes.size();
    const std::size_t want = std::min(kChunk, kTTXPageFileMaxSize - old_size);
    bytes.resize(old_size + want);
    in.read(reinterpret_cast<char*>(bytes.data() + old_size), static_cast<std::streamsize>(want));
    bytes.resize(old_size + static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return false;
  return TTXDecodePageFile(bytes, set);
}

}  // namespace pagora
