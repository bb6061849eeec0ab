// Start-up cost of the repository: ReadAll of a folder of 2047 page files (one per
// name from Page100.ttx to Page8fe.ttx), each a full page with 24 text rows and
// fastext links; the sets go into a fresh carousel under one lock and one commit.
// Reported as files and bytes per second.
//
// "On Changes" backup: one commit of N pages, then main-loop time slices until every
// file is on disk (two fsyncs each). Reported per file, with the passes it took and
// the longest pass: what bounds the time from Reply 0 to the page being on disk, and
// how long one pass holds the links.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "pagefile/ttx_page_file.h"
#include "repository/ttx_repository.h"
#include "teletext/hamming.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/ttx_carrousel.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

constexpr std::uint32_t kFirstName = 0x100;
constexpr std::uint32_t kLastName = 0x8FE;  // 2047 names

// A folder of page files, removed at the end of the program.
class PageFolder {
 public:
  PageFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "pagora-bench-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) return;
    path_ = name + "/";
    for (std::uint32_t n = kFirstName; n <= kLastName; ++n) {
      // Names ending in ff carry no page of their own: they repeat the page before.
      const std::uint32_t page = (n & 0xFF) == 0xFF ? n - 1 : n;
      const std::vector<std::uint8_t> bytes = TTXEncodePageFile(MakeSet(page));
      bytes_ += bytes.size();
      std::ofstream(TTXRepository::FileName(path_, n), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
      ++files_;
    }
  }
  ~PageFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }
  std::size_t files() const { return files_; }
  std::size_t bytes() const { return bytes_; }

  static MultiTTXTransmitPage MakeSet(std::uint32_t page_number) {
    TTXTransmitPage page;
    page.SetPageNumber(page_number);
    for (int row = 1; row <= 24; ++row) {
      char text[41];
      std::snprintf(text, sizeof text, "\x03Page %03x row %02d: some text of a page", page_number,
                    row);
      page.SetText(row, 0, text);
    }
    for (int link = 0; link < 6; ++link) page.SetLink(link, PageLink{0x100, 0x3F7F});
    page.AddOddParity();
    MultiTTXTransmitPage set;
    set.AppendWithAttributes(page);
    return set;
  }

  std::string path_;
  std::size_t files_ = 0;
  std::size_t bytes_ = 0;

 public:
  // An empty folder, for the write benchmark.
  struct Empty {};
  explicit PageFolder(Empty) {
    std::string name = (std::filesystem::temp_directory_path() / "pagora-bench-XXXXXX").string();
    if (mkdtemp(name.data()) != nullptr) path_ = name + "/";
  }
};

void BM_ReadAll(benchmark::State& state) {
  static const PageFolder folder;
  if (folder.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::ostringstream console;
  for (auto _ : state) {
    state.PauseTiming();
    auto carrousel = std::make_unique<TTXCarrousel>();
    auto repository = std::make_unique<TTXRepository>(*carrousel, console);
    repository->SetDirectory(folder.path());
    state.ResumeTiming();
    benchmark::DoNotOptimize(repository->ReadAll());
    state.PauseTiming();
    repository.reset();
    carrousel.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(folder.files()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(folder.bytes()));
  state.counters["files"] = static_cast<double>(folder.files());
}
BENCHMARK(BM_ReadAll)->Unit(benchmark::kMillisecond);

void BM_OnChangesTimeSlice(benchmark::State& state) {
  const PageFolder folder{PageFolder::Empty{}};
  if (folder.path().empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto pages = static_cast<std::uint32_t>(state.range(0));
  std::ostringstream console;
  TTXCarrousel carrousel;
  TTXRepository repository(carrousel, console);
  repository.SetDirectory(folder.path());
  repository.SetMethod(TTXRepository::BackupMethod::kOnChanges);
  std::vector<MultiTTXTransmitPage> sets;
  for (std::uint32_t i = 0; i < pages; ++i) sets.push_back(PageFolder::MakeSet(0x100 + i));
  std::int64_t passes = 0;
  double longest_pass_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!carrousel.Lock()) {
      state.SkipWithError("carousel in use");
      return;
    }
    for (std::uint32_t i = 0; i < pages; ++i) carrousel.WritePageSet(sets[i], 0x100 + i);
    carrousel.Commit();
    state.ResumeTiming();
    while (!repository.PendingPages().empty()) {
      const auto start = std::chrono::steady_clock::now();
      repository.TimeSlice();
      const std::chrono::duration<double, std::milli> pass =
          std::chrono::steady_clock::now() - start;
      longest_pass_ms = std::max(longest_pass_ms, pass.count());
      ++passes;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages));
  state.counters["passes"] = static_cast<double>(passes) /
                             static_cast<double>(std::max<std::int64_t>(1, state.iterations()));
  state.counters["longest_pass_ms"] = longest_pass_ms;
}
BENCHMARK(BM_OnChangesTimeSlice)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pagora

BENCHMARK_MAIN();
