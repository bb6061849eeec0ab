// pagotool: converts between the repository's page files ("Page???.ttx") and the .tti
// page format that teletext editors write, and shows either as text.
//
//   pagotool import [-d DIR] FILE.tti...   one DIR/Page<ppp>.ttx per page number
//   pagotool export [-d DIR] FILE.ttx...   one DIR/P<ppp>.tti per page file
//   pagotool show FILE...                  the pages of .ttx or .tti files as text
//
// Exit code 0 when every file was converted, 1 when one failed, 2 for a wrong command.
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/durable_file.h"
#include "platform/program_directory.h"
#include "repository/tti_page_format.h"
#include "repository/ttx_repository.h"
#include "teletext/multi_ttx_transmit_page.h"
#include "ttxnet/ttx_page_file.h"

namespace pagora {
namespace {

constexpr std::size_t kMaxInputSize = 16u << 20;  // far above any page file

void Usage() {
  std::cerr << "Usage: pagotool import [-d DIR] FILE.tti...\n"
               "       pagotool export [-d DIR] FILE.ttx...\n"
               "       pagotool show FILE...\n"
               "import writes one repository page file DIR/Page<ppp>.ttx per page number;\n"
               "export writes one DIR/P<ppp>.tti per page file; DIR defaults to \".\".\n";
}

bool ReadBytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad() && bytes.size() <= kMaxInputSize;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Hex3(std::uint32_t page_number) {
  const std::string name = TTXRepository::FileName("", page_number);  // "Page1a0.ttx"
  return name.substr(4, name.size() - 8);
}

bool WriteOut(const std::string& path, std::span<const std::uint8_t> bytes) {
  switch (ReplaceFileDurably(path, bytes)) {
    case ReplaceResult::kDone:
      return true;
    case ReplaceResult::kCannotCreate:
      std::cerr << path << ": cannot be created\n";
      return false;
    case ReplaceResult::kWriteFailed:
      std::cerr << path << ": writing failed, the old file is kept\n";
      return false;
  }
  return false;
}

void PrintWarnings(const std::string& file, const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::cerr << file << ": " << w << "\n";
}

// The sets of a .tti file, or of a page file; false (reported) when it cannot be read.
bool LoadSets(const std::string& file, std::vector<std::unique_ptr<MultiTTXTransmitPage>>& sets) {
  std::string bytes;
  if (!ReadBytes(file, bytes)) {
    std::cerr << file << ": cannot be read\n";
    return false;
  }
  if (EndsWith(file, ".tti") || EndsWith(file, ".TTI")) {
    TTIReadResult read = ReadTTIPages(bytes);
    PrintWarnings(file, read.warnings);
    if (!read.ok) {
      std::cerr << file << ": not converted\n";
      return false;
    }
    sets = std::move(read.sets);
    return true;
  }
  auto set = std::make_unique<MultiTTXTransmitPage>();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (!TTXDecodePageFile(std::span<const std::uint8_t>(data, bytes.size()), *set)) {
    std::cerr << file << ": not a page file\n";
    return false;
  }
  sets.push_back(std::move(set));
  return true;
}

int Import(const std::string& directory, const std::vector<std::string>& files) {
  bool all = true;
  std::map<std::uint32_t, std::string> written;  // page number -> the file it came from
  for (const std::string& file : files) {
    std::vector<std::unique_ptr<MultiTTXTransmitPage>> sets;
    if (!LoadSets(file, sets)) {
      all = false;
      continue;
    }
    for (const auto& set : sets) {
      const std::uint32_t page = set->PageNumber();
      if (const auto earlier = written.find(page); earlier != written.end()) {
        std::cerr << file << ": page " << Hex3(page) << " replaces the one from " << earlier->second
                  << "\n";
      }
      const std::string out = TTXRepository::FileName(directory, page);
      if (!WriteOut(out, TTXEncodePageFile(*set))) {
        all = false;
        continue;
      }
      written[page] = file;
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
      if (!WriteOut(out, std::span<const std::uint8_t>(data, tti.text.size()))) {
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

int Main(int argc, char* argv[]) {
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
