#include "repository/tti_page_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/text.h"
#include "pagefile/io_page_set_object.h"
#include "teletext/hamming.h"
#include "teletext/ttx_packet.h"
#include "teletext/ttx_transmit_page.h"

namespace pagora {
namespace {

constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint16_t kPsTransmit = 0x8000;
constexpr std::uint16_t kPsErasePage = 0x4000;  // C4
constexpr std::uint32_t kNoLink = 0x8FF;
constexpr std::uint16_t kAnySubcode = 0x3F7F;
constexpr std::size_t kLinkControlByte = 37;  // of X/27/0
constexpr int kLastTextRow = 25;
constexpr int kDesignationCodes = 16;
// DE is kept in the header row's text columns: the header that goes on air is made by
// the header generator, so the page's own row 0 is never sent.
constexpr std::size_t kDescriptionColumn = 8;
constexpr std::size_t kDescriptionLength = kPacketDataSize - kDescriptionColumn;
constexpr int kMaxCycleSeconds = std::numeric_limits<TimingMs>::max() / 1000;

// The whole text as a number of at most max_digits digits in the base.
bool ParseNumber(std::string_view text, int base, std::size_t max_digits, std::uint32_t& value) {
  text = Trim(text);
  if (text.empty() || text.size() > max_digits) return false;
  std::uint32_t v = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  value = v;
  return true;
}

// Splits at the first comma; the rest is empty when there is none.
std::pair<std::string_view, std::string_view> SplitFirst(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return {text, {}};
  return {text.substr(0, comma), text.substr(comma + 1)};
}

// What a row line held that its row could not take.
struct RowNotes {
  std::size_t columns = 0;         // characters the line gave, beyond 40 included
  std::size_t unfit = 0;           // characters outside the row's coding
  bool IsLong() const { return columns > kPacketDataSize; }
};

// Length of the UTF-8 sequence starting at text[i] (2 to 4), or 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(text[i]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<std::uint8_t>(text[i + k]);
    if (c < 0x80 || c > 0xBF) return 0;
  }
  return length;
}

// True when every byte with bit 7 set is part of a UTF-8 sequence and there is one:
// the line was saved as UTF-8, not in the 8-bit form editors write control codes in.
bool IsUtf8Text(std::string_view text) {
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0x80u) == 0) continue;
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) return false;
    any = true;
    i += length - 1;
  }
  return any;
}

// A row as 7-bit bytes: ESC and the next character give a control code, bit 7 is
// dropped (some editors write control codes as 0x80-0x9F); blanks fill the row. A
// character of a UTF-8 line that is no 7-bit byte takes one column as "?".
PacketData DecodeRowText(std::string_view text, RowNotes& notes) {
  PacketData row;
  row.fill(0x20);
  const bool utf8 = IsUtf8Text(text);
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint8_t>(text[i]);
    if (c == kEscape) {
      if (++i == text.size()) break;
      c = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) & 0x1Fu);
    } else if (utf8 && c >= 0x80) {
      // A byte that starts no sequence (one an ESC cut from its lead byte) takes its
      // own column.
      const std::size_t length = Utf8SequenceAt(text, i);
      if (length > 1) i += length - 1;
      ++notes.unfit;
      c = '?';
    }
    if (column < row.size()) row[column] = static_cast<std::uint8_t>(c & 0x7Fu);
    ++column;
  }
  notes.columns = column;
  return row;
}

// Rows 26 to 28 as the editors write them: the first character's low four bits are
// the designation code. For X/27/0-3 (page links, Hamming 8/4 bytes) each of the next
// 37 characters carries one byte's four bits; the two check bytes after them are not
// carried and go out as 0. Otherwise 13 triplets of three characters follow, six bits
// each, least significant first, Hamming 24/18 coded into bytes 1 to 39. Characters
// 0x40 to 0x7F carry their six low bits; a missing character counts as 0x7F (all
// ones: a missing X/26 triplet becomes a termination marker).
constexpr std::size_t kLinkBytes = 37;
constexpr std::uint8_t kMissingSixBits = 0x3F;

bool IsLinkPacket(int row, int designation_code) {
  return row == 27 && designation_code < 4;
}

PacketData DecodeEnhancementText(int row, std::string_view text, RowNotes& notes) {
  std::array<std::uint8_t, kPacketDataSize> six{};
  six.fill(kMissingSixBits);
  notes.columns = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c < 0x40 || c > 0x7F) ++notes.unfit;
    if (i < six.size()) six[i] = static_cast<std::uint8_t>(c & 0x3Fu);
  }
  PacketData packet{};
  const int designation_code = six[0] & 0x0F;
  packet[0] = Hamming84Nibble(static_cast<unsigned>(designation_code));
  if (IsLinkPacket(row, designation_code)) {
    for (std::size_t i = 1; i <= kLinkBytes; ++i) {
      if (text.size() > i && six[i] > 0x0F) ++notes.unfit;
      packet[i] = Hamming84Nibble(six[i]);
    }
    return packet;  // bytes 38 and 39 stay 0
  }
  for (std::size_t t = 0; t < 13; ++t) {
    const std::uint32_t data = static_cast<std::uint32_t>(six[1 + 3 * t]) |
                               static_cast<std::uint32_t>(six[2 + 3 * t]) << 6 |
                               static_cast<std::uint32_t>(six[3 + 3 * t]) << 12;
    Hamming2418Encode(data, std::span<std::uint8_t, 3>(packet.data() + 1 + 3 * t, 3));
  }
  return packet;
}

// The text of an extension packet; false when its bytes do not decode.
bool EncodeEnhancementText(int row, std::span<const std::uint8_t, kPacketDataSize> packet,
                           std::string& text) {
  const int designation_code = Hamming84Decode(packet[0]);
  if (designation_code < 0) return false;
  text.assign(1, static_cast<char>(0x40 | designation_code));
  if (IsLinkPacket(row, designation_code)) {
    for (std::size_t i = 1; i <= kLinkBytes; ++i) {
      const int value = Hamming84Decode(packet[i]);
      if (value < 0) return false;
      text += static_cast<char>(0x40 | value);
    }
    return true;
  }
  for (std::size_t t = 0; t < 13; ++t) {
    const std::int32_t data =
        Hamming2418Decode(std::span<const std::uint8_t, 3>(packet.data() + 1 + 3 * t, 3));
    if (data < 0) return false;
    for (int k = 0; k < 3; ++k) text += static_cast<char>(0x40 | ((data >> (6 * k)) & 0x3F));
  }
  return true;
}

std::string EncodeRowText(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    const auto c = static_cast<std::uint8_t>(byte & 0x7Fu);
    if (c < 0x20) {
      text += static_cast<char>(kEscape);
      text += static_cast<char>(c + 0x40);
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

// Control bits word (bit 0 C4 ... bit 7 C11) and national option from a page status.
std::uint8_t ControlBitsFromStatus(std::uint32_t status) {
  const std::uint32_t c4 = (status & kPsErasePage) != 0 ? 1u : 0u;
  return static_cast<std::uint8_t>(c4 | (status & 0x7Fu) << 1);
}
std::uint8_t NationalOptionFromStatus(std::uint32_t status) {
  return static_cast<std::uint8_t>((status >> 7) & 0x7u);
}
std::uint16_t StatusOf(const TTXPacketPage& page) {
  const std::uint32_t bits = page.ControlBits();
  std::uint32_t status = kPsTransmit | (bits >> 1);
  if ((bits & 1u) != 0) status |= kPsErasePage;
  status |= static_cast<std::uint32_t>(page.NationalOption()) << 7;
  return static_cast<std::uint16_t>(status);
}

// Lowercase hexadecimal with at least width digits.
std::string TwoDigits(unsigned value) {
  return std::string(value < 10 ? "0" : "") + std::to_string(value);
}

// One subpage as its PN line and the lines after it describe it.
struct SubpageLines {
  std::uint32_t page_number = 0;
  std::uint16_t subcode = 0;
  std::uint32_t status = kPsTransmit;
  TimingMs cycle = kTimingNotSpecified;
  std::array<std::uint32_t, kPageLinkCount> links{};
  bool has_links = false;
  bool has_x270_line = false;  // an OL,27 line gave X/27/0: FL does not change it
  PacketData description{};
  bool has_description = false;
  TTXTransmitPage page;
};

class Reader {
 public:
  Reader(TTIReadResult& result, std::size_t max_subpages)
      : result_(result), max_subpages_(max_subpages) {}

  void Line(int number, std::string_view line) {
    line_ = number;
    if (Trim(line).empty()) return;
    if (line.size() < 3 || line[2] != ',') {
      Warn("not a command line, read over");
      return;
    }
    const std::string command = UpperCase(line.substr(0, 2));
    const std::string_view args = line.substr(3);
    if (command == "PN") {
      PageNumberLine(args);
    } else if (command == "CT") {
      CycleLine(args);
    } else if (command == "DE") {
      DescriptionLine(args);
    } else if (command == "SC" || command == "PS" || command == "OL" || command == "FL") {
      if (!current_) {
        if (!skipping_) Warn(command + " before any PN line, read over");
        return;
      }
      if (command == "SC") SubcodeLine(args);
      if (command == "PS") StatusLine(args);
      if (command == "OL") RowLine(args);
      if (command == "FL") LinksLine(args);
    }
    // Descriptions, source paths, regions and the like do not reach the page.
  }

  void Finish() {
    FinishSubpage();
    if (result_.sets.empty()) {
      result_.warnings.push_back("no page: the text has no usable PN line");
      result_.ok = false;
    }
    // One cycle for all subpages of a set is its default; differing ones stay with
    // their subpages.
    for (std::size_t s = 0; s < result_.sets.size(); ++s) {
      MultiTTXTransmitPage& set = *result_.sets[s];
      const std::vector<TimingMs>& cycles = cycles_[s];
      if (std::all_of(cycles.begin(), cycles.end(), [&](TimingMs c) { return c == cycles[0]; })) {
        set.SetDefaultMinSubpageTime(cycles[0]);
      }
      // Each subpage keeps its own too: a client reads a set of one subpage as a page,
      // without the set's timings, and a CT line is a subpage's.
      for (std::size_t i = 0; i < set.Count(); ++i) set.Subpage(i).SetMinSubpageTime(cycles[i]);
    }
  }

 private:
  void Warn(std::string_view what) {
    result_.warnings.push_back("line " + std::to_string(line_) + ": " + std::string(what));
  }

  void PageNumberLine(std::string_view args) {
    FinishSubpage();
    const std::string_view value = Trim(SplitFirst(args).first);
    std::uint32_t page = 0;
    std::uint32_t subpage = 0;
    const bool parsed = (value.size() == 3 && ParseNumber(value, 16, 3, page)) ||
                        (value.size() == 5 && ParseNumber(value.substr(0, 3), 16, 3, page) &&
                         ParseNumber(value.substr(3), 10, 2, subpage));
    if (!parsed || !IsValidCarrouselPageNumber(page)) {
      Warn("PN is no page number from 100 to 8FE, its subpage is left out");
      result_.ok = false;
      skipping_ = true;
      return;
    }
    if (full_ || subpages_ >= max_subpages_) {
      // The bound on the whole carousel: one warning, the rest is read over.
      if (!full_) {
        Warn("PN beyond " + std::to_string(max_subpages_) +
             " subpages in all, the rest of the text is left out");
      }
      full_ = true;
      result_.ok = false;
      skipping_ = true;
      return;
    }
    if (SubpageCount(page) >= kMaxPageSetSubpages) {
      // A page file holding more could not be read back.
      Warn("PN beyond " + std::to_string(kMaxPageSetSubpages) +
           " subpages of its page, the subpage is left out");
      result_.ok = false;
      skipping_ = true;
      return;
    }
    skipping_ = false;
    ++subpages_;
    current_ = std::make_unique<SubpageLines>();
    current_->page_number = page;
    // Without an SC line the subpage number counts in decimal digits, like subcodes.
    current_->subcode = static_cast<std::uint16_t>((subpage / 10) << 4 | subpage % 10);
    current_->cycle = cycle_;
    current_->description = description_;
    current_->has_description = has_description_;
  }

  // The set of a page number, or nullptr. By the page numbers the sets were made for:
  // asking a set for its page number walks all of its subpages.
  MultiTTXTransmitPage* FindSet(std::uint32_t page_number) const {
    const auto at = std::find(set_pages_.begin(), set_pages_.end(), page_number);
    return at == set_pages_.end()
               ? nullptr
               : result_.sets[static_cast<std::size_t>(at - set_pages_.begin())].get();
  }
  std::size_t SubpageCount(std::uint32_t page_number) const {
    const MultiTTXTransmitPage* set = FindSet(page_number);
    return set != nullptr ? set->Count() : 0;
  }

  void DescriptionLine(std::string_view args) {
    RowNotes notes;
    const PacketData text = DecodeRowText(args, notes);
    if (notes.columns > kDescriptionLength) {
      Warn("DE has " + std::to_string(notes.columns) + " characters; " +
           std::to_string(kDescriptionLength) + " are kept");
    }
    if (notes.unfit > 0) Warn(UnfitText("DE", notes.unfit));
    description_.fill(0x20);
    std::copy_n(text.begin(), kDescriptionLength, description_.begin() + kDescriptionColumn);
    has_description_ = true;
    if (current_) {
      current_->description = description_;
      current_->has_description = true;
    }
  }

  static std::string UnfitText(std::string_view what, std::size_t count) {
    return std::string(what) + ": " + std::to_string(count) + " character" +
           (count == 1 ? " does" : "s do") + " not fit a teletext row, shown as \"?\"";
  }

  void CycleLine(std::string_view args) {
    const auto [count, mode] = SplitFirst(args);
    std::uint32_t n = 0;
    if (!ParseNumber(count, 10, 9, n)) {
      Warn("CT without a cycle time, read over");
      return;
    }
    const std::string_view kind = Trim(mode);
    if (kind == "T" || kind == "t") {
      cycle_ = static_cast<TimingMs>(std::min<std::uint32_t>(n, kMaxCycleSeconds) * 1000);
    } else {
      if (n > 1) Warn("CT in magazine cycles: the subpages change at every transmission");
      cycle_ = kTimingNotSpecified;
    }
    if (current_) current_->cycle = cycle_;
  }

  void SubcodeLine(std::string_view args) {
    std::uint32_t subcode = 0;
    if (!ParseNumber(SplitFirst(args).first, 16, 4, subcode)) {
      Warn("SC is no hexadecimal subcode, read over");
      return;
    }
    if ((subcode & ~std::uint32_t{kAnySubcode}) != 0) Warn("SC has bits a subcode cannot carry");
    current_->subcode = static_cast<std::uint16_t>(subcode & kAnySubcode);
  }

  void StatusLine(std::string_view args) {
    std::uint32_t status = 0;
    if (!ParseNumber(SplitFirst(args).first, 16, 4, status)) {
      Warn("PS is no hexadecimal page status, read over");
      return;
    }
    if ((status & kPsTransmit) == 0) Warn("PS without the transmit bit: the page goes on air");
    current_->status = status;
  }

  void RowLine(std::string_view args) {
    const auto [row_text, text] = SplitFirst(args);
    std::uint32_t row = 0;
    if (!ParseNumber(row_text, 10, 2, row)) {
      Warn("OL without a row number, read over");
      return;
    }
    if (row == 0) return;  // the header is generated on air
    const std::string name = "OL," + std::to_string(row);
    RowNotes notes;
    if (row >= static_cast<std::uint32_t>(kFirstExtensionRow) &&
        row <= static_cast<std::uint32_t>(kLastExtensionRow)) {
      const PacketData packet = DecodeEnhancementText(static_cast<int>(row), text, notes);
      const std::size_t expected =
          IsLinkPacket(static_cast<int>(row), Hamming84Decode(packet[0])) ? kLinkBytes + 1
                                                                          : kPacketDataSize;
      if (notes.columns != expected) {
        Warn(name + " has " + std::to_string(notes.columns) + " characters, not " +
             std::to_string(expected) +
             (notes.columns < expected ? "; the missing ones count as all ones"
                                       : "; the rest is left out"));
      }
      if (notes.unfit > 0) {
        Warn(name + ": " + std::to_string(notes.unfit) +
             " characters are no six-bit values (0x40 to 0x7F, or to 0x4F for links); "
             "their low bits are taken");
      }
      current_->page.SetPacket(static_cast<int>(row), packet);
      if (row == 27 && Hamming84Decode(packet[0]) == 0) current_->has_x270_line = true;
      return;
    }
    if (row > static_cast<std::uint32_t>(kLastTextRow)) {
      Warn(name + ": only rows 1 to 28 are read");
      return;
    }
    current_->page.SetPacket(static_cast<int>(row), DecodeRowText(text, notes));
    if (notes.IsLong()) {
      Warn(name + " has " + std::to_string(notes.columns) +
           " characters; the 40 of a row are kept");
    }
    if (notes.unfit > 0) Warn(UnfitText(name, notes.unfit));
  }

  void LinksLine(std::string_view args) {
    std::string_view rest = args;
    for (std::size_t i = 0; i < current_->links.size(); ++i) {
      const auto [value, after] = SplitFirst(rest);
      rest = after;
      std::uint32_t page = kNoLink;
      // 100 to 8FF (8FF: none); a magazine digit of 9 or more would wrap to another page.
      if (!Trim(value).empty() &&
          (!ParseNumber(value, 16, 3, page) || page < 0x100 || page > kNoLink)) {
        Warn("FL link " + std::to_string(i + 1) + " is no page number: no link");
        page = kNoLink;
      }
      current_->links[i] = page;
    }
    current_->has_links = true;
  }

  void FinishSubpage() {
    if (!current_) return;
    SubpageLines& s = *current_;
    TTXTransmitPage& page = s.page;
    page.SetPageNumber(s.page_number);
    page.SetSubcode(s.subcode);
    page.SetControlBits(ControlBitsFromStatus(s.status));
    page.SetNationalOption(NationalOptionFromStatus(s.status));
    if (s.has_description) page.SetPacket(0, s.description);
    page.AddOddParity();
    if (s.has_links && !s.has_x270_line) {
      for (int i = 0; i < kPageLinkCount; ++i) {
        page.SetLink(i, PageLink{s.links[static_cast<std::size_t>(i)], kAnySubcode});
      }
      PacketData x27;
      const auto bytes = page.Packet(27, 0);
      std::copy(bytes.begin(), bytes.end(), x27.begin());
      x27[kLinkControlByte] = Hamming84Nibble(0x8);  // row 24 shows the links
      page.SetPacket(27, x27);
      page.ConvertRelativeMagazines();  // on air the magazines are relative
    }
    auto found = std::find(set_pages_.begin(), set_pages_.end(), s.page_number);
    if (found == set_pages_.end()) {
      result_.sets.push_back(std::make_unique<MultiTTXTransmitPage>());
      cycles_.emplace_back();
      set_pages_.push_back(s.page_number);
      found = set_pages_.end() - 1;
    }
    const auto index = static_cast<std::size_t>(found - set_pages_.begin());
    result_.sets[index]->AppendWithAttributes(page);
    cycles_[index].push_back(s.cycle);
    current_.reset();
  }

  TTIReadResult& result_;
  std::vector<std::vector<TimingMs>> cycles_;  // per set, per subpage
  std::vector<std::uint32_t> set_pages_;       // per set, its page number
  std::unique_ptr<SubpageLines> current_;
  TimingMs cycle_ = kTimingNotSpecified;
  PacketData description_{};
  bool has_description_ = false;
  std::size_t max_subpages_;
  std::size_t subpages_ = 0;  // of all sets, the one being read included
  bool full_ = false;         // max_subpages_ reached: every later PN is read over
  bool skipping_ = false;     // after a broken PN line, until the next one
  int line_ = 0;
};

}  // namespace

TTIReadResult ReadTTIPages(std::string_view text, std::size_t max_subpages) {
  TTIReadResult result;
  Reader reader(result, max_subpages);
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    reader.Line(++number, line);
  }
  reader.Finish();
  return result;
}

bool IsTTIFileName(std::string_view name) {
  if (name.size() < 4) return false;
  return EqualsIgnoringCase(name.substr(name.size() - 4), ".tti");
}

TTIWriteResult WriteTTIPage(const MultiTTXTransmitPage& set) {
  TTIWriteResult result;
  std::string& out = result.text;
  const auto line = [&out](std::string_view text) {
    out += text;
    out += "\r\n";
  };
  const auto warn = [&result](std::size_t index, std::string_view what) {
    result.warnings.push_back("subpage " + std::to_string(index + 1) + ": " + std::string(what));
  };

  // The description a DE line gave, kept in each subpage's header row. A DE line stays
  // in force for the subpages after it, so another one is written only after the PN of
  // a subpage whose description differs.
  const auto description = [&set](std::size_t i) -> std::optional<std::string> {
    if (!set.Subpage(i).IsPacketPresent(0)) return std::nullopt;
    const auto row0 = set.Subpage(i).Packet(0);
    // Blanks at the end fill the row; those at the start are the description's own.
    std::string text = EncodeRowText(row0.subspan(kDescriptionColumn));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  std::optional<std::string> description_in_force;
  if (set.Count() > 0) description_in_force = description(0);
  if (description_in_force) line("DE," + *description_in_force);
  if (set.MinTransmitTime() != kTimingNotSpecified ||
      set.MaxTransmitTime() != kTimingNotSpecified ||
      set.DefaultMaxSubpageTime() != kTimingNotSpecified) {
    result.warnings.push_back("set: transmit times and max subpage time left out");
  }
  TimingMs cycle_in_force = kTimingNotSpecified;
  for (std::size_t i = 0; i < set.Count(); ++i) {
    const TTXTransmitPage& page = set.Subpage(i);
    const TimingMs cycle = page.MinSubpageTime() != kTimingNotSpecified
                               ? page.MinSubpageTime()
                               : set.DefaultMinSubpageTime();
    const unsigned subpage =
        set.Count() > 1 ? static_cast<unsigned>(std::min<std::size_t>(i + 1, 99)) : 0;
    line("PN," + LowerHex(page.PageNumber() & 0xFFFu, 3) + TwoDigits(subpage));
    if (const std::optional<std::string> own = description(i);
        i > 0 && own && own != description_in_force) {
      line("DE," + *own);
      description_in_force = own;
    }
    // After its PN a CT line is that subpage's, and stays in force for the next ones.
    if (i == 0 || cycle != cycle_in_force) {
      if (cycle == kTimingNotSpecified) {
        line("CT,1,C");
      } else {
        const TimingMs seconds = std::max<TimingMs>(1, cycle / 1000 + (cycle % 1000 != 0 ? 1 : 0));
        line("CT," + std::to_string(seconds) + ",T");
      }
      cycle_in_force = cycle;
    }
    line("SC," + LowerHex(page.Subcode(), 4));
    line("PS," + LowerHex(StatusOf(page), 4));
    for (int row = 1; row <= kLastTextRow; ++row) {
      if (page.IsPacketPresent(row)) {
        line("OL," + std::to_string(row) + "," + EncodeRowText(page.Packet(row)));
      }
    }
    bool x270_in_links = false;
    if (page.HasX270()) {
      TTXPacketPage absolute(page);
      absolute.ConvertRelativeMagazines();
      std::string links = "FL";
      std::array<std::uint32_t, kPageLinkCount> numbers{};
      for (int l = 0; l < kPageLinkCount; ++l) {
        PageLink link;
        numbers[static_cast<std::size_t>(l)] =
            absolute.GetLink(l, link) ? link.page & 0xFFFu : kNoLink;
        links += ',';
        links += LowerHex(numbers[static_cast<std::size_t>(l)], 3);
      }
      line(links);
      // An FL line alone gives these bytes back; anything else needs its OL,27 line.
      TTXTransmitPage from_links;
      from_links.SetPageNumber(page.PageNumber());
      for (int l = 0; l < kPageLinkCount; ++l) {
        from_links.SetLink(l, PageLink{numbers[static_cast<std::size_t>(l)], kAnySubcode});
      }
      PacketData x27;
      const auto made = from_links.Packet(27, 0);
      std::copy(made.begin(), made.end(), x27.begin());
      x27[kLinkControlByte] = Hamming84Nibble(0x8);
      from_links.SetPacket(27, x27);
      from_links.ConvertRelativeMagazines();
      const auto own = page.Packet(27, 0);
      const auto back = from_links.Packet(27, 0);
      x270_in_links = std::equal(own.begin(), own.begin() + kLinkBytes + 1, back.begin());
    }
    for (int row = kFirstExtensionRow; row <= kLastExtensionRow; ++row) {
      for (int code = 0; code < kDesignationCodes; ++code) {
        if (!page.IsPacketPresent(row, code)) continue;
        if (row == 27 && code == 0 && x270_in_links) continue;
        std::string text;
        if (!EncodeEnhancementText(row, page.Packet(row, code), text)) {
          warn(i, "X/" + std::to_string(row) + "/" + std::to_string(code) +
                      " left out: its bytes do not decode");
          continue;
        }
        line("OL," + std::to_string(row) + "," + text);
      }
    }
    if (page.Parity() == ParityState::kAsDelivered) warn(i, "8-bit row bytes written as 7-bit");
    if (page.MaxSubpageTime() != kTimingNotSpecified || page.RowAdaptive() ||
        page.ClockMode() != TTXTransmitPage::kClockOff) {
      warn(i, "max subpage time, row-adaptive and clock attributes left out");
    }
  }
  return result;
}

}  // namespace pagora
