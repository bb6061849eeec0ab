// pagotool: converts between the repository's page files ("Page???.ttx") and the .tti
// page format that teletext editors write, and shows either as text.
//
//   pagotool import [-d DIR] FILE.tti...   one DIR/Page<ppp>.ttx per page number
//   pagotool export [-d DIR] FILE.ttx...   one DIR/P<ppp>.tti per page file
//   pagotool show FILE...                  the pages of .ttx or .tti files as text
//   pagotool render [-d DIR] [-s N] [--reveal] FILE|PAGE -o OUT.png
//                                          a page drawn as a decoder shows it; PAGE
//                                          (e.g. 100) names DIR/Page<ppp>.ttx
//
// Exit code 0 when every file was converted, 1 when one failed, 2 for a wrong command.
// An input file is read only when it is a regular file of at most 16 MB; import keeps
// to the carousel's bound on subpages in all, over every file of one run.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "pagefile/ttx_page_file.h"
#include "platform/durable_file.h"
#include "platform/file_operations.h"
#include "platform/folder_lock.h"
#include "platform/program_directory.h"
#include "repository/tti_page_format.h"
#include "repository/ttx_repository.h"
#include "teletext/carrousel_limits.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "teletext/page_number.h"
#include "teletext/page_renderer.h"
#include "teletext/png_image.h"

namespace pagora {
namespace {

constexpr std::size_t kMaxInputSize = 16u << 20;  // far above any page file

void Usage(std::ostream& out = std::cerr) {
  out << "Usage: pagotool import [-d DIR] FILE.tti...\n"
               "       pagotool export [-d DIR] FILE.ttx...\n"
               "       pagotool show FILE...\n"
               "       pagotool render [-d DIR] [-s N] [--reveal] FILE|PAGE -o OUT.png\n"
               "import writes one repository page file DIR/Page<ppp>.ttx per page number;\n"
               "export writes one DIR/P<ppp>.tti per page file; DIR defaults to \".\".\n"
               "render draws subpage N (default 1) of the file's first page, or of the page\n"
               "file DIR/Page<ppp>.ttx for a page number, as a 480x500 PNG.\n"
               "       pagotool -h | --help\n"
               "Exit codes: 0 success, 1 a file that could not be read, converted or written\n"
               "(the reason on standard error), 2 wrong use.\n";
}

// The whole file, checked before reading: a regular file within kMaxInputSize. False
// (reported) otherwise.
bool ReadBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const ReadResult read = ReadRegularFile(path, kMaxInputSize, bytes);
  switch (read.status) {
    case ReadStatus::kRead:
      return true;
    case ReadStatus::kFailed:
      std::cerr << path << ": cannot be read: " << std::strerror(read.error_number) << "\n";
      return false;
    case ReadStatus::kNotRegular:
      std::cerr << path << ": cannot be read: not a regular file\n";
      return false;
    case ReadStatus::kTooLarge:
      std::cerr << path << ": cannot be read: larger than " << (kMaxInputSize >> 20) << " MB\n";
      return false;
    case ReadStatus::kLocked:
      std::cerr << path << ": cannot be read: another program is writing it\n";
      return false;
  }
  return false;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Hex3(std::uint32_t page_number) {
  const std::string name = TTXRepository::FileName("", page_number);  // "Page1a0.ttx"
  return name.substr(4, name.size() - 8);
}

// links: kReplace for page files, which are regular files of the repository folder.
bool WriteOut(const std::string& path, std::span<const std::uint8_t> bytes, LinkPolicy links) {
  ReplaceDetails details;
  switch (ReplaceFileDurably(path, bytes, links, &details)) {
    case ReplaceResult::kDone:
      if (details.link_replaced) {
        std::cerr << path << ": was a symbolic link, now a file; what it pointed at is unchanged\n";
      }
      return true;
    case ReplaceResult::kCannotCreate:
      std::cerr << path << ": cannot be created: " << std::strerror(details.error_number) << "\n";
      return false;
    case ReplaceResult::kWriteFailed:
      std::cerr << path << ": writing failed: " << std::strerror(details.error_number)
                << (details.had_old_file ? "; the old file is kept" : "; nothing was written")
                << "\n";
      return false;
  }
  return false;
}

void PrintWarnings(const std::string& file, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::cerr << file << ": " << w << "\n";
}

// The sets of a .tti file, or of a page file; false (reported) when it cannot be read.
// A .tti file gives at most max_subpages subpages.
bool LoadSets(const std::string& file, std::vector<std::unique_ptr<MultiTTXTransmitPage>>& sets,
              std::size_t max_subpages = kDefaultMaxCarrouselSubpages) {
  std::vector<std::uint8_t> bytes;
  if (!ReadBytes(file, bytes)) return false;
  if (EndsWith(file, ".tti") || EndsWith(file, ".TTI")) {
    TTIReadResult read = ReadTTIPages(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), max_subpages);
    PrintWarnings(file, read.warnings);
    if (!read.ok) {
      std::cerr << file << ": not converted\n";
      return false;
    }
    sets = std::move(read.sets);
    return true;
  }
  auto set = std::make_unique<MultiTTXTransmitPage>();
  if (!TTXDecodePageFile(bytes, *set)) {
    std::cerr << file << ": not a page file\n";
    return false;
  }
  sets.push_back(std::move(set));
  return true;
}

struct Imported {
  std::string file;  // the file the page came from
  std::size_t subpages = 0;
};

int Import(const std::string& directory, const std::vector<std::string>& files) {
  // A running pagorad reads its repository only at start and writes over its files: a
  // page for the air goes through the editorial link instead.
  FolderLock lock;
  if (lock.Acquire(directory) == FolderLock::Result::kHeld) {
    std::cerr << "pagotool: " << directory << " is the repository of a running pagorad (process "
              << lock.HolderPid()
              << "): files written here do not go on air and may be overwritten. Send the "
                 "pages with 'pagoctl put FILE.tti' instead; nothing was imported\n";
    return 1;
  }
  lock.Release();
  bool all = true;
  std::map<std::uint32_t, Imported> written;  // by page number
  std::size_t subpages = 0;                   // of every page written in this run
  constexpr std::size_t kBound = kDefaultMaxCarrouselSubpages;
  for (const std::string& file : files) {
    std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
    // A .tti file is read no further than what is left under the bound.
    if (!LoadSets(file, sets, kBound - std::min(subpages, kBound))) {
      all = false;
      continue;
    }
    for (const auto& set : sets) {
      const std::uint32_t page = set->PageNumber();
      const auto earlier = written.find(page);
      const std::size_t replaced = earlier != written.end() ? earlier->second.subpages : 0;
      if (subpages - replaced + set->Count() > kBound) {
        std::cerr << file << ": page " << Hex3(page) << " not imported: the carousel holds at most "
                  << kBound << " subpages in all\n";
        all = false;
        continue;
      }
      if (earlier != written.end()) {
        std::cerr << file << ": page " << Hex3(page) << " replaces the one from "
                  << earlier->second.file << "\n";
      }
      const std::string out = TTXRepository::FileName(directory, page);
      if (!WriteOut(out, TTXEncodePageFile(*set), LinkPolicy::kReplace)) {
        all = false;
        continue;
      }
      subpages = subpages - replaced + set->Count();
      written[page] = {file, set->Count()};
      std::cout << out << ": page " << Hex3(page) << ", " << set->Count() << " subpage"
                << (set->Count() == 1 ? "" : "s") << "\n";
    }
  }
  return all ? 0 : 1;
}

int Export(const std::string& directory, const std::vector<std::string>& files) {
  bool all = true;
  for (const std::string& file : files) {
    std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
    if (!LoadSets(file, sets)) {
      all = false;
      continue;
    }
    for (const auto& set : sets) {
      const TTIWriteResult tti = WriteTTIPage(*set);
      PrintWarnings(file, tti.warnings);
      const std::string out = directory + "P" + Hex3(set->PageNumber()) + ".tti";
      const auto* data = reinterpret_cast<const std::uint8_t*>(tti.text.data());
      if (!WriteOut(out, std::span<const std::uint8_t>(data, tti.text.size()),
                    LinkPolicy::kFollow)) {
        all = false;
        continue;
      }
      std::cout << out << ": page " << Hex3(set->PageNumber()) << "\n";
    }
  }
  return all ? 0 : 1;
}

void ShowSet(const MultiTTXTransmitPage& set) {
  std::cout << "page " << Hex3(set.PageNumber()) << ": " << set.Count() << " subpage"
            << (set.Count() == 1 ? "" : "s");
  if (set.DefaultMinSubpageTime() != kTimingNotSpecified) {
    std::cout << ", " << set.DefaultMinSubpageTime() << " ms each";
  }
  std::cout << "\n";
  for (std::size_t i = 0; i < set.Count(); ++i) {
    const TTXTransmitPage& page = set.Subpage(i);
    std::cout << "  subpage " << i + 1 << ", subcode " << std::hex << page.Subcode()
              << ", control bits " << static_cast<unsigned>(page.ControlBits()) << std::dec << "\n";
    for (int row = 1; row <= 25; ++row) {
      if (!page.IsPacketPresent(row)) continue;
      std::string text;
      for (const std::uint8_t byte : page.Packet(row)) {
        const auto c = static_cast<char>(byte & 0x7F);
        text += (c < 0x20 || c == 0x7F) ? ' ' : c;  // control codes show as spaces
      }
      std::cout << "  " << (row < 10 ? " " : "") << row << " |" << text << "|\n";
    }
  }
}

int Show(const std::vector<std::string>& files) {
  bool all = true;
  for (const std::string& file : files) {
    std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
    if (!LoadSets(file, sets)) {
      all = false;
      continue;
    }
    std::cout << file << ":\n";
    for (const auto& set : sets) ShowSet(*set);
  }
  return all ? 0 : 1;
}

int Render(const std::string& directory, const std::string& source, std::size_t subpage,
           bool reveal, const std::string& out) {
  const std::optional<std::uint32_t> page_number = ParsePageNumber(source);
  const std::string file = page_number ? TTXRepository::FileName(directory, *page_number) : source;
  std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
  if (!LoadSets(file, sets)) return 1;
  if (sets.empty() || subpage == 0 || subpage > sets.front()->Count()) {
    std::cerr << file << ": has no subpage " << subpage << "\n";
    return 1;
  }
  const PageCells cells =
      DecodePageCells(PageRowsContent::FromPage(sets.front()->Subpage(subpage - 1)));
  std::vector<std::uint8_t> png;
  if (!EncodePng(RenderPageImage(cells, {.flash_visible = true, .reveal = reveal}), png)) {
    std::cerr << out << ": the picture cannot be encoded\n";
    return 1;
  }
  if (!WriteOut(out, png, LinkPolicy::kFollow)) return 1;
  std::cout << out << ": page " << Hex3(sets.front()->PageNumber()) << " subpage " << subpage
            << "\n";
  return 0;
}

// pagotool render [-d DIR] [-s N] [--reveal] FILE|PAGE -o OUT.png
int RenderCommand(int argc, char* argv[]) {
  std::string directory = "./", out, source;
  std::size_t subpage = 1;
  bool reveal = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "-d" && has_value) {
      directory = WithTrailingSeparator(argv[++i]);
    } else if (arg == "-o" && has_value) {
      out = argv[++i];
    } else if (arg == "-s" && has_value) {
      const std::optional<std::size_t> value = ParseWholeNumber<std::size_t>(argv[++i]);
      if (!value) {
        Usage();
        return 2;
      }
      subpage = *value;
    } else if (arg == "--reveal") {
      reveal = true;
    } else if (source.empty() && !arg.starts_with("-")) {
      source = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (source.empty() || out.empty()) {
    Usage();
    return 2;
  }
  return Render(directory, source, subpage, reveal, out);
}

int Main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(std::cout);
      return 0;
    }
  }
  if (argc >= 2 && std::string_view(argv[1]) == "render") return RenderCommand(argc, argv);
  if (argc < 3) {
    Usage();
    return 2;
  }
  const std::string_view command = argv[1];
  std::string directory = "./";
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-d" && command != "show") {
      if (++i == argc) {
        Usage();
        return 2;
      }
      directory = WithTrailingSeparator(argv[i]);
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    Usage();
    return 2;
  }
  if (command == "import") return Import(directory, files);
  if (command == "export") return Export(directory, files);
  if (command == "show") return Show(files);
  Usage();
  return 2;
}

}  // namespace
}  // namespace pagora

int main(int argc, char* argv[]) {
  return pagora::Main(argc, argv);
}
