#include "teletext/page_renderer.h"

#include <algorithm>

#include "teletext/ttx_packet_page.h"

namespace pagora {
namespace {

// ---------------------------------------------------------------------------------
// Characters

// The positions a national option subset replaces.
constexpr std::array<std::uint8_t, 13> kNationalPositions = {
    0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

// Subsets by the bits C12 C13 C14 read as a number with C12 the most significant bit:
// English, German, Swedish/Finnish/Hungarian, Italian, French, Portuguese/Spanish,
// Czech/Slovak; the unassigned value shows English.
constexpr std::array<std::array<char32_t, 13>, 8> kNationalSubsets = {{
    {U'£', U'$', U'@', U'←', U'½', U'→', U'↑', U'#', U'―', U'¼', U'‖', U'¾', U'÷'},
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'_', U'°', U'ä', U'ö', U'ü', U'ß'},
    {U'#', U'¤', U'É', U'Ä', U'Ö', U'Å', U'Ü', U'_', U'é', U'ä', U'ö', U'å', U'ü'},
    {U'£', U'$', U'é', U'°', U'ç', U'→', U'↑', U'#', U'ù', U'à', U'ò', U'è', U'ì'},
    {U'é', U'ï', U'à', U'ë', U'ê', U'ù', U'î', U'#', U'è', U'â', U'ô', U'û', U'ç'},
    {U'ç', U'$', U'¡', U'á', U'é', U'í', U'ó', U'ú', U'¿', U'ü', U'ñ', U'è', U'à'},
    {U'#', U'ů', U'č', U'ť', U'ž', U'ý', U'í', U'ř', U'é', U'á', U'ě', U'ú', U'š'},
    {U'£', U'$', U'@', U'←', U'½', U'→', U'↑', U'#', U'―', U'¼', U'‖', U'¾', U'÷'},
}};

unsigned SubsetIndex(std::uint8_t national_option) {
  const unsigned c12 = national_option & 1u, c13 = (national_option >> 1) & 1u,
                 c14 = (national_option >> 2) & 1u;
  return c12 << 2 | c13 << 1 | c14;
}

// ---------------------------------------------------------------------------------
// Attribute decoding

constexpr std::uint8_t kSteady = 0x09;
constexpr std::uint8_t kFlash = 0x08;
constexpr std::uint8_t kNormalSize = 0x0C;
constexpr std::uint8_t kDoubleHeight = 0x0D;
constexpr std::uint8_t kConceal = 0x18;
constexpr std::uint8_t kContiguous = 0x19;
constexpr std::uint8_t kSeparated = 0x1A;
constexpr std::uint8_t kBlackBackground = 0x1C;
constexpr std::uint8_t kNewBackground = 0x1D;
constexpr std::uint8_t kHoldMosaics = 0x1E;
constexpr std::uint8_t kReleaseMosaics = 0x1F;

std::uint8_t SixelsOf(std::uint8_t code) {
  return static_cast<std::uint8_t>((code & 0x1Fu) | ((code & 0x40u) >> 1));
}

// Decodes one row from column `first`; true when it holds a double height code.
bool DecodeRow(std::span<const std::uint8_t, kPageColumns> bytes, int first,
               std::uint8_t national_option, std::array<PageCell, kPageColumns>& out,
               bool double_height_allowed) {
  TeletextColour foreground = TeletextColour::kWhite;
  TeletextColour background = TeletextColour::kBlack;
  bool mosaic = false, separated = false, flash = false, conceal = false;
  bool double_height = false, hold = false, any_double = false;
  std::uint8_t held = 0x20;
  bool held_separated = false;
  for (int column = first; column < kPageColumns; ++column) {
    const auto code = static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(column)] & 0x7Fu);
    // Set-at attributes: they apply to the cell of their own code.
    switch (code) {
      case kSteady:
        flash = false;
        break;
      case kNormalSize:
        if (double_height) held = 0x20;
        double_height = false;
        break;
      case kConceal:
        conceal = true;
        break;
      case kContiguous:
        separated = false;
        break;
      case kSeparated:
        separated = true;
        break;
      case kBlackBackground:
        background = TeletextColour::kBlack;
        break;
      case kNewBackground:
        background = foreground;
        break;
      case kHoldMosaics:
        hold = true;
        break;
      default:
        break;
    }
    PageCell& cell = out[static_cast<std::size_t>(column)];
    cell = PageCell{};
    cell.foreground = foreground;
    cell.background = background;
    cell.flash = flash;
    cell.conceal = conceal;
    cell.height = double_height ? CellHeight::kDoubleTop : CellHeight::kNormal;
    if (code < 0x20) {
      // A control code shows as a space, or as the held mosaic while mosaics are held.
      if (hold && mosaic && held != 0x20) {
        cell.character = held;
        cell.mosaic = true;
        cell.sixels = SixelsOf(held);
        cell.separated = held_separated;
      }
    } else if (mosaic && (code & 0x20u) != 0) {
      cell.character = code;
      cell.mosaic = true;
      cell.sixels = SixelsOf(code);
      cell.separated = separated;
      held = code;
      held_separated = separated;
    } else {
      // Alphanumerics, and in mosaic mode the capitals 0x40..0x5F that blast through.
      cell.character = NationalCharacter(national_option, code);
    }
    // Set-after attributes: they apply from the next cell on.
    if (code >= 0x01 && code <= 0x07) {
      foreground = static_cast<TeletextColour>(code);
      if (mosaic) held = 0x20;
      mosaic = false;
      conceal = false;
    } else if (code >= 0x11 && code <= 0x17) {
      foreground = static_cast<TeletextColour>(code - 0x10);
      if (!mosaic) held = 0x20;
      mosaic = true;
      conceal = false;
    } else if (code == kFlash) {
      flash = true;
    } else if (code == kDoubleHeight && double_height_allowed) {
      if (!double_height) held = 0x20;
      double_height = true;
      any_double = true;
    } else if (code == kReleaseMosaics) {
      hold = false;
    }
  }
  return any_double;
}

// ---------------------------------------------------------------------------------
// Font: 5x7 glyphs, one byte per column with bit 0 at the top, for 0x20..0x7E.

constexpr std::uint8_t kAsciiFont[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};

struct SymbolGlyph {
  char32_t character;
  std::uint8_t columns[5];
};

// Symbols of the national subsets that are no letter with a mark.
constexpr SymbolGlyph kSymbols[] = {
    {U'£', {0x48, 0x7E, 0x49, 0x41, 0x42}}, {U'←', {0x08, 0x1C, 0x2A, 0x08, 0x08}},
    {U'→', {0x08, 0x08, 0x2A, 0x1C, 0x08}}, {U'↑', {0x04, 0x02, 0x7F, 0x02, 0x04}},
    {U'½', {0x17, 0x08, 0x04, 0x6A, 0x58}}, {U'¼', {0x17, 0x08, 0x34, 0x2A, 0x7C}},
    {U'¾', {0x15, 0x1F, 0x34, 0x2A, 0x7C}}, {U'‖', {0x00, 0x7F, 0x00, 0x7F, 0x00}},
    {U'÷', {0x08, 0x08, 0x2A, 0x08, 0x08}}, {U'―', {0x08, 0x08, 0x08, 0x08, 0x08}},
    {U'§', {0x0A, 0x55, 0x55, 0x55, 0x28}}, {U'°', {0x00, 0x06, 0x09, 0x09, 0x06}},
    {U'ß', {0x7E, 0x01, 0x49, 0x49, 0x36}}, {U'¤', {0x22, 0x1C, 0x14, 0x1C, 0x22}},
    {U'¡', {0x00, 0x00, 0x7D, 0x00, 0x00}}, {U'¿', {0x30, 0x48, 0x45, 0x40, 0x20}},
    {U'■', {0x7F, 0x7F, 0x7F, 0x7F, 0x7F}},
};

enum class Mark : std::uint8_t {
  kAcute,
  kGrave,
  kCircumflex,
  kDiaeresis,
  kRing,
  kCaron,
  kTilde,
  kCedilla
};

struct MarkedLetter {
  char32_t character;
  char base;
  Mark mark;
};

constexpr MarkedLetter kMarkedLetters[] = {
    {U'Ä', 'A', Mark::kDiaeresis},  {U'Ö', 'O', Mark::kDiaeresis},  {U'Ü', 'U', Mark::kDiaeresis},
    {U'É', 'E', Mark::kAcute},      {U'Å', 'A', Mark::kRing},       {U'ä', 'a', Mark::kDiaeresis},
    {U'ö', 'o', Mark::kDiaeresis},  {U'ü', 'u', Mark::kDiaeresis},  {U'é', 'e', Mark::kAcute},
    {U'å', 'a', Mark::kRing},       {U'ç', 'c', Mark::kCedilla},    {U'ù', 'u', Mark::kGrave},
    {U'à', 'a', Mark::kGrave},      {U'ò', 'o', Mark::kGrave},      {U'è', 'e', Mark::kGrave},
    {U'ì', 'i', Mark::kGrave},      {U'ï', 'i', Mark::kDiaeresis},  {U'ë', 'e', Mark::kDiaeresis},
    {U'ê', 'e', Mark::kCircumflex}, {U'î', 'i', Mark::kCircumflex}, {U'â', 'a', Mark::kCircumflex},
    {U'ô', 'o', Mark::kCircumflex}, {U'û', 'u', Mark::kCircumflex}, {U'á', 'a', Mark::kAcute},
    {U'í', 'i', Mark::kAcute},      {U'ó', 'o', Mark::kAcute},      {U'ú', 'u', Mark::kAcute},
    {U'ñ', 'n', Mark::kTilde},      {U'ů', 'u', Mark::kRing},       {U'č', 'c', Mark::kCaron},
    {U'ť', 't', Mark::kCaron},      {U'ž', 'z', Mark::kCaron},      {U'ý', 'y', Mark::kAcute},
    {U'ř', 'r', Mark::kCaron},      {U'ě', 'e', Mark::kCaron},      {U'š', 's', Mark::kCaron},
};

// A glyph on a 5x10 grid: rows of 5 bits, bit 4 the leftmost column. Row 0 is kept
// for the marks of capitals, rows 1..7 hold the 5x7 character, row 8 a cedilla.
using Glyph = std::array<std::uint8_t, 10>;

Glyph FromColumns(const std::uint8_t (&columns)[5]) {
  Glyph glyph{};
  for (int row = 0; row < 7; ++row) {
    std::uint8_t bits = 0;
    for (int column = 0; column < 5; ++column) {
      if ((columns[column] >> row) & 1u) bits = static_cast<std::uint8_t>(bits | (0x10u >> column));
    }
    glyph[static_cast<std::size_t>(row + 1)] = bits;
  }
  return glyph;
}

// Two rows of a mark: the upper and the lower.
std::array<std::uint8_t, 2> MarkRows(Mark mark) {
  switch (mark) {
    case Mark::kAcute:
      return {0x02, 0x04};
    case Mark::kGrave:
      return {0x08, 0x04};
    case Mark::kCircumflex:
      return {0x04, 0x0A};
    case Mark::kDiaeresis:
      return {0x00, 0x0A};
    case Mark::kRing:
      return {0x04, 0x0A};
    case Mark::kCaron:
      return {0x0A, 0x04};
    case Mark::kTilde:
      return {0x05, 0x0A};
    case Mark::kCedilla:
      return {0x04, 0x08};
  }
  return {0, 0};
}

Glyph GlyphOf(char32_t character) {
  if (character >= 0x20 && character <= 0x7E) {
    return FromColumns(kAsciiFont[character - 0x20]);
  }
  for (const SymbolGlyph& symbol : kSymbols) {
    if (symbol.character == character) return FromColumns(symbol.columns);
  }
  for (const MarkedLetter& letter : kMarkedLetters) {
    if (letter.character != character) continue;
    Glyph glyph = FromColumns(kAsciiFont[letter.base - 0x20]);
    const std::array<std::uint8_t, 2> rows = MarkRows(letter.mark);
    if (letter.mark == Mark::kCedilla) {
      glyph[8] = rows[0];
      glyph[9] = rows[1];
    } else if (letter.base >= 'A' && letter.base <= 'Z') {
      glyph[0] = static_cast<std::uint8_t>(rows[0] | rows[1]);
    } else {
      // Lower case letters start at grid row 3; the mark takes rows 1 and 2 (the dot
      // of an i goes).
      glyph[1] = rows[0];
      glyph[2] = rows[1];
    }
    return glyph;
  }
  return FromColumns(kAsciiFont['?' - 0x20]);
}

void FillRect(PageImage& image, int x0, int y0, int x1, int y1, TeletextColour colour) {
  const std::array<std::uint8_t, 3> rgb = ColourRgb(colour);
  for (int y = std::max(y0, 0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(x0, 0); x < std::min(x1, image.width); ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                              static_cast<std::size_t>(x)) *
                             3;
      image.rgb[at] = rgb[0];
      image.rgb[at + 1] = rgb[1];
      image.rgb[at + 2] = rgb[2];
    }
  }
}

// Whether the pixel (x, y) of a cell is lit, for a full-size cell of 12x20 pixels.
bool MosaicPixel(const PageCell& cell, int x, int y) {
  const int column = x < kCellPixelWidth / 2 ? 0 : 1;
  const int band = y < 7 ? 0 : (y < 14 ? 1 : 2);
  if (!((cell.sixels >> (band * 2 + column)) & 1u)) return false;
  if (!cell.separated) return true;
  // Separated mosaics leave a gap at the left and at the bottom of each block.
  const int left = column * (kCellPixelWidth / 2);
  const int bottom = band == 0 ? 7 : (band == 1 ? 14 : 20);
  return x >= left + 2 && y < bottom - 2;
}

bool GlyphPixel(const Glyph& glyph, int x, int y) {
  const int gx = x / 2 - 1;  // one blank grid column on the left
  const int gy = y / 2;
  if (gx < 0 || gx >= 5 || gy < 0 || gy >= 10) return false;
  return (glyph[static_cast<std::size_t>(gy)] >> (4 - gx)) & 1u;
}

}  // namespace

char32_t NationalCharacter(std::uint8_t national_option, std::uint8_t code) {
  code = static_cast<std::uint8_t>(code & 0x7Fu);
  if (code == 0x7F) return U'■';
  if (code < 0x20) return U' ';
  const auto* at = std::find(kNationalPositions.begin(), kNationalPositions.end(), code);
  if (at != kNationalPositions.end()) {
    return kNationalSubsets[SubsetIndex(national_option)]
                           [static_cast<std::size_t>(at - kNationalPositions.begin())];
  }
  return code;
}

PageRowsContent PageRowsContent::FromPage(const TTXPacketPage& page) {
  PageRowsContent content;
  for (int row = 0; row < kPageRows; ++row) {
    if (!page.IsPacketPresent(row) && row != 0) continue;
    const auto bytes = page.Packet(row);
    std::copy(bytes.begin(), bytes.end(), content.rows[static_cast<std::size_t>(row)].begin());
    content.present.set(static_cast<std::size_t>(row));
  }
  const ControlBlock& control = page.Control();
  std::copy(control.bytes.begin(), control.bytes.end(), content.rows[0].begin());
  content.page_number = page.PageNumber() & 0x7FFu;
  content.national_option = page.NationalOption();
  return content;
}

PageCells DecodePageCells(const PageRowsContent& content) {
  PageCells cells{};
  // Row 0: the page number where a decoder shows it, then the header text.
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::uint32_t page = content.page_number;
  const int magazine =
      static_cast<int>((page >> 8) & 7u) == 0 ? 8 : static_cast<int>((page >> 8) & 7u);
  cells[0][0].character = U'P';
  cells[0][1].character = static_cast<char32_t>('0' + magazine);
  cells[0][2].character = static_cast<char32_t>(kHex[(page >> 4) & 0xFu]);
  cells[0][3].character = static_cast<char32_t>(kHex[page & 0xFu]);
  if (content.present.test(0)) {
    DecodeRow(content.rows[0], 8, content.national_option, cells[0], false);
  }
  for (int row = 1; row < kPageRows; ++row) {
    auto& out = cells[static_cast<std::size_t>(row)];
    if (!content.present.test(static_cast<std::size_t>(row))) continue;
    const bool allowed = row <= 22;
    if (!DecodeRow(content.rows[static_cast<std::size_t>(row)], 0, content.national_option, out,
                   allowed)) {
      continue;
    }
    // The row below shows the lower halves; its own bytes are not shown.
    auto& below = cells[static_cast<std::size_t>(row + 1)];
    for (int column = 0; column < kPageColumns; ++column) {
      PageCell cell = out[static_cast<std::size_t>(column)];
      if (cell.height == CellHeight::kDoubleTop) {
        cell.height = CellHeight::kDoubleBottom;
      } else {
        cell.character = U' ';
        cell.mosaic = false;
        cell.sixels = 0;
      }
      below[static_cast<std::size_t>(column)] = cell;
    }
    ++row;
  }
  return cells;
}

std::array<std::uint8_t, 3> ColourRgb(TeletextColour colour) {
  const auto c = static_cast<unsigned>(colour);
  return {static_cast<std::uint8_t>((c & 1u) ? 255 : 0),
          static_cast<std::uint8_t>((c & 2u) ? 255 : 0),
          static_cast<std::uint8_t>((c & 4u) ? 255 : 0)};
}

PageImage RenderPageImage(const PageCells& cells, const RenderOptions& options) {
  PageImage image;
  image.rgb.assign(
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3, 0);
  for (int row = 0; row < kPageRows; ++row) {
    for (int column = 0; column < kPageColumns; ++column) {
      const PageCell& cell = cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      const int x0 = column * kCellPixelWidth;
      const int y0 = row * kCellPixelHeight;
      FillRect(image, x0, y0, x0 + kCellPixelWidth, y0 + kCellPixelHeight, cell.background);
      const bool hidden =
          (cell.flash && !options.flash_visible) || (cell.conceal && !options.reveal);
      if (hidden || (!cell.mosaic && cell.character == U' ')) continue;
      const Glyph glyph = cell.mosaic ? Glyph{} : GlyphOf(cell.character);
      for (int y = 0; y < kCellPixelHeight; ++y) {
        // Double height stretches the character over two rows: each half shows half of it.
        int source_y = y;
        if (cell.height == CellHeight::kDoubleTop) source_y = y / 2;
        if (cell.height == CellHeight::kDoubleBottom) source_y = (y + kCellPixelHeight) / 2;
        for (int x = 0; x < kCellPixelWidth; ++x) {
          const bool lit =
              cell.mosaic ? MosaicPixel(cell, x, source_y) : GlyphPixel(glyph, x, source_y);
          if (lit) FillRect(image, x0 + x, y0 + y, x0 + x + 1, y0 + y + 1, cell.foreground);
        }
      }
    }
  }
  return image;
}

}  // namespace pagora
