// Shows a page the way a level 1 decoder presents it: the rows a decoder holds become a
// 40x25 grid of cells (character, colours, double height, flash, conceal, mosaics,
// national option characters) by the spacing attributes of each row, set-at and
// set-after, and the grid becomes an RGB picture drawn with a built-in font. Pure
// functions over values; any thread.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pagora {

class TTXPacketPage;

inline constexpr int kPageRows = 25;
inline constexpr int kPageColumns = 40;

enum class TeletextColour : std::uint8_t {
  kBlack = 0,
  kRed,
  kGreen,
  kYellow,
  kBlue,
  kMagenta,
  kCyan,
  kWhite
};

enum class CellHeight : std::uint8_t {
  kNormal = 0,
  kDoubleTop,     // the upper half of a double height character
  kDoubleBottom,  // the lower half, in the row below
};

struct PageCell {
  // The character shown (a Unicode code point); a space for control codes, concealed
  // or not. Mosaic cells carry the G1 code here and their shape in `sixels`.
  char32_t character = U' ';
  bool mosaic = false;
  // Bits 0..5: top left, top right, middle left, middle right, bottom left, bottom right.
  std::uint8_t sixels = 0;
  bool separated = false;
  TeletextColour foreground = TeletextColour::kWhite;
  TeletextColour background = TeletextColour::kBlack;
  CellHeight height = CellHeight::kNormal;
  bool flash = false;
  bool conceal = false;

  bool operator==(const PageCell&) const = default;
};

// What a decoder holds of one page: the 40 data bytes of rows 0 to 24 as they came
// (parity bits included or not), which rows came, and the header's national option.
// Row 0 holds the eight control bytes, then the 32 header characters.
struct PageRowsContent {
  std::array<std::array<std::uint8_t, kPageColumns>, kPageRows> rows{};
  std::bitset<kPageRows> present;
  std::uint32_t page_number = 0x100;  // magazine << 8 | page byte, for row 0's columns 0-7
  std::uint8_t national_option = 0;   // C12 | C13 << 1 | C14 << 2, as ControlBlock has it

  // Rows 0 to 24 of a page; a missing row 0 gets the page's control bytes and spaces.
  static PageRowsContent FromPage(const TTXPacketPage& page);
};

using PageCells = std::array<std::array<PageCell, kPageColumns>, kPageRows>;

// The grid a level 1 decoder shows. Row 0 shows "P" and the page number in columns 0-7
// and the header text after them. A row with a double height code (rows 1 to 22) shows
// the lower halves in the row below, whose own bytes are not shown. Missing rows are
// spaces on black.
PageCells DecodePageCells(const PageRowsContent& content);

// The character of a G0 code (0x20..0x7F, parity stripped) in a national option
// subset; the 13 national positions follow the subset, the others the Latin set.
char32_t NationalCharacter(std::uint8_t national_option, std::uint8_t code);

inline constexpr int kCellPixelWidth = 12;
inline constexpr int kCellPixelHeight = 20;
inline constexpr int kPagePixelWidth = kPageColumns * kCellPixelWidth;  // 480
inline constexpr int kPagePixelHeight = kPageRows * kCellPixelHeight;   // 500

struct PageImage {
  int width = kPagePixelWidth;
  int height = kPagePixelHeight;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, row by row
};

struct RenderOptions {
  bool flash_visible = true;  // the "on" phase of flashing characters
  bool reveal = false;        // show concealed characters
};

std::array<std::uint8_t, 3> ColourRgb(TeletextColour colour);

// Draws every cell into a 480x500 picture.
PageImage RenderPageImage(const PageCells& cells, const RenderOptions& options = {});

}  // namespace pagora
