#include "teletext/page_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "teletext/hamming.h"
#include "teletext/ttx_packet_page.h"

namespace pagora {
namespace {

using C = TeletextColour;

// Row bytes: numbers are codes, a string puts its characters in a row.
struct RowBytes {
  std::vector<std::uint8_t> bytes;
  RowBytes(std::initializer_list<int> codes) {
    for (int c : codes) bytes.push_back(static_cast<std::uint8_t>(c));
  }
  RowBytes(std::string_view text) : bytes(text.begin(), text.end()) {}
};

PageRowsContent ContentWithRow(int row, const std::vector<std::uint8_t>& bytes,
                               std::uint8_t national_option = 0) {
  PageRowsContent content;
  for (auto& r : content.rows) r.fill(0x20);
  for (std::size_t i = 0; i < bytes.size() && i < 40; ++i) {
    // Odd parity as on air: the decoder must look at the low seven bits only.
    content.rows[static_cast<std::size_t>(row)][i] = OddParity(bytes[i]);
  }
  content.present.set(static_cast<std::size_t>(row));
  content.national_option = national_option;
  return content;
}

PageCell Cell(char32_t ch, C fg = C::kWhite, C bg = C::kBlack) {
  PageCell cell;
  cell.character = ch;
  cell.foreground = fg;
  cell.background = bg;
  return cell;
}
PageCell Mosaic(int code, C fg, bool separated = false, C bg = C::kBlack) {
  PageCell cell = Cell(static_cast<char32_t>(code), fg, bg);
  cell.mosaic = true;
  cell.sixels = static_cast<std::uint8_t>((code & 0x1F) | ((code & 0x40) >> 1));
  cell.separated = separated;
  return cell;
}
PageCell With(PageCell cell, bool flash, bool conceal = false) {
  cell.flash = flash;
  cell.conceal = conceal;
  return cell;
}

struct CellCase {
  const char* what;
  std::vector<std::uint8_t> row;
  std::vector<std::pair<int, PageCell>> expected;  // column, cell
};

TEST(PageRendererTest, SpacingAttributesOfOneRow) {
  const std::vector<CellCase> cases = {
      {"text is white on black",
       RowBytes("Hi").bytes,
       {{0, Cell('H')}, {1, Cell('i')}, {2, Cell(' ')}}},
      {"an alpha colour acts after its cell",
       RowBytes({0x01, 'R', 0x06, 'c'}).bytes,
       {{0, Cell(' ')},
        {1, Cell('R', C::kRed)},
        {2, Cell(' ', C::kRed)},
        {3, Cell('c', C::kCyan)}}},
      {"new background takes the foreground at its own cell",
       RowBytes({0x01, 0x1D, 0x07, 'X', 0x1C, 'Y'}).bytes,
       {{0, Cell(' ')},
        {1, Cell(' ', C::kRed, C::kRed)},
        {2, Cell(' ', C::kRed, C::kRed)},
        {3, Cell('X', C::kWhite, C::kRed)},
        {4, Cell(' ', C::kWhite, C::kBlack)},
        {5, Cell('Y')}}},
      {"flash acts after, steady at its cell",
       RowBytes({'a', 0x08, 'b', 0x09, 'c'}).bytes,
       {{0, Cell('a')},
        {1, Cell(' ')},
        {2, With(Cell('b'), true)},
        {3, Cell(' ')},
        {4, Cell('c')}}},
      {"conceal acts at its cell and a colour code ends it after its cell",
       RowBytes({0x18, 's', 0x02, 'v'}).bytes,
       {{0, With(Cell(' '), false, true)},
        {1, With(Cell('s'), false, true)},
        {2, With(Cell(' '), false, true)},
        {3, Cell('v', C::kGreen)}}},
      {"mosaic shapes, contiguous then separated from the separating code on",
       RowBytes({0x12, 0x7F, 0x21, 0x35, 0x1A, 0x7F, 0x19, 0x70}).bytes,
       {{0, Cell(' ')},
        {1, Mosaic(0x7F, C::kGreen)},
        {2, Mosaic(0x21, C::kGreen)},
        {3, Mosaic(0x35, C::kGreen)},
        {4, Cell(' ', C::kGreen)},
        {5, Mosaic(0x7F, C::kGreen, true)},
        {7, Mosaic(0x70, C::kGreen)}}},
      {"capitals blast through in mosaic mode",
       RowBytes({0x14, 'A', 0x5F, 0x60}).bytes,
       {{1, Cell('A', C::kBlue)}, {2, Cell('#', C::kBlue)}, {3, Mosaic(0x60, C::kBlue)}}},
      {"held mosaics fill control codes, with the shape they were drawn in",
       RowBytes({0x11, 0x35, 0x1E, 0x1A, 0x12, 0x1F, 0x13}).bytes,
       {{0, Cell(' ')},
        {1, Mosaic(0x35, C::kRed)},
        {2, Mosaic(0x35, C::kRed)},
        {3, Mosaic(0x35, C::kRed)},
        {4, Mosaic(0x35, C::kRed)},
        {5, Mosaic(0x35, C::kGreen)},
        {6, Cell(' ', C::kGreen)}}},
      {"a change to alphanumerics forgets the held mosaic",
       RowBytes({0x11, 0x7F, 0x1E, 0x07, 0x11, 0x11}).bytes,
       {{3, Mosaic(0x7F, C::kRed)}, {4, Cell(' ', C::kWhite)}, {5, Cell(' ', C::kRed)}}},
      {"without hold, control codes in mosaic mode are spaces",
       RowBytes({0x11, 0x7F, 0x1A, 0x7F}).bytes,
       {{2, Cell(' ', C::kRed)}, {3, Mosaic(0x7F, C::kRed, true)}}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PageCells cells = DecodePageCells(ContentWithRow(3, c.row));
    for (const auto& [column, expected] : c.expected) {
      SCOPED_TRACE("column " + std::to_string(column));
      EXPECT_EQ(cells[3][static_cast<std::size_t>(column)], expected);
    }
  }
}

TEST(PageRendererTest, EveryRowStartsWithTheDefaults) {
  PageRowsContent content = ContentWithRow(4, RowBytes({0x11, 0x1D, 0x08, 0x18, 0x1E, 'x'}).bytes);
  const PageRowsContent second = ContentWithRow(5, RowBytes("y").bytes);
  content.rows[5] = second.rows[5];
  content.present.set(5);
  const PageCells cells = DecodePageCells(content);
  EXPECT_EQ(cells[5][0], Cell('y'));
}

TEST(PageRendererTest, DoubleHeightShowsTheLowerHalvesInTheRowBelow) {
  PageRowsContent content = ContentWithRow(5, RowBytes({0x03, 0x0D, 'D', 0x0C, 'n'}).bytes);
  const PageRowsContent junk = ContentWithRow(6, RowBytes("JJJJJJJJ").bytes);
  content.rows[6] = junk.rows[6];
  content.present.set(6);
  const PageCells cells = DecodePageCells(content);
  PageCell top = Cell('D', C::kYellow);
  top.height = CellHeight::kDoubleTop;
  PageCell bottom = top;
  bottom.height = CellHeight::kDoubleBottom;
  EXPECT_EQ(cells[5][1], Cell(' ', C::kYellow));  // set-after
  EXPECT_EQ(cells[5][2], top);
  EXPECT_EQ(cells[5][4], Cell('n', C::kYellow));  // normal size acts at its cell
  EXPECT_EQ(cells[6][2], bottom);
  // The row's own bytes are not shown; normal characters above leave their background.
  EXPECT_EQ(cells[6][4], Cell(' ', C::kYellow));
  EXPECT_EQ(cells[6][7], Cell(' ', C::kYellow));
  EXPECT_EQ(cells[7][0], Cell(' '));
}

TEST(PageRendererTest, DoubleHeightIsIgnoredOnRowsWithoutARowBelowForIt) {
  for (int row : {0, 23, 24}) {
    SCOPED_TRACE(row);
    std::vector<std::uint8_t> bytes = RowBytes({0x0D, 'Q'}).bytes;
    if (row == 0) bytes.insert(bytes.begin(), 8, 0x15);
    const PageCells cells = DecodePageCells(ContentWithRow(row, bytes));
    const std::size_t column = row == 0 ? 9 : 1;
    EXPECT_EQ(cells[static_cast<std::size_t>(row)][column].height, CellHeight::kNormal);
    EXPECT_EQ(cells[static_cast<std::size_t>(row)][column].character, U'Q');
  }
}

TEST(PageRendererTest, NationalOptionCharacters) {
  struct Case {
    std::uint8_t option;  // C12 | C13 << 1 | C14 << 2
    std::uint8_t code;
    char32_t expected;
  };
  const std::vector<Case> cases = {
      {0, 0x23, U'£'},
      {0, 0x5F, U'#'},
      {0, 0x7E, U'÷'},
      {0, 0x41, U'A'},
      // German: C14 set
      {4, 0x40, U'§'},
      {4, 0x5B, U'Ä'},
      {4, 0x7E, U'ß'},
      {4, 0x60, U'°'},
      // Swedish/Finnish/Hungarian: C13 set
      {2, 0x24, U'¤'},
      {2, 0x5D, U'Å'},
      // Italian: C13 and C14
      {6, 0x7B, U'à'},
      // French: C12 set
      {1, 0x23, U'é'},
      {1, 0x7E, U'ç'},
      // Portuguese/Spanish: C12 and C14
      {5, 0x40, U'¡'},
      {5, 0x7C, U'ñ'},
      // Czech/Slovak: C12 and C13
      {3, 0x24, U'ů'},
      {3, 0x7E, U'š'},
      // Parity and control codes
      {0, 0xC1, U'A'},
      {0, 0x7F, U'■'},
      {0, 0x05, U' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "option " << int(c.option) << " code " << int(c.code));
    EXPECT_EQ(NationalCharacter(c.option, c.code), c.expected);
  }
  // The header's national option reaches the cells of every row.
  const PageCells cells = DecodePageCells(ContentWithRow(2, RowBytes("[~").bytes, 4));
  EXPECT_EQ(cells[2][0].character, U'Ä');
  EXPECT_EQ(cells[2][1].character, U'ß');
}

TEST(PageRendererTest, HeaderRowFromAPage) {
  TTXPacketPage page;
  page.SetPageNumber(0x1A3);
  page.SetText(0, 8, "\x01Head");
  page.SetText(1, 0, "row 1");
  const PageCells cells = DecodePageCells(PageRowsContent::FromPage(page));
  EXPECT_EQ(cells[0][0].character, U'P');
  EXPECT_EQ(cells[0][1].character, U'1');
  EXPECT_EQ(cells[0][2].character, U'A');
  EXPECT_EQ(cells[0][3].character, U'3');
  EXPECT_EQ(cells[0][7].character, U' ');
  EXPECT_EQ(cells[0][8], Cell(' '));
  EXPECT_EQ(cells[0][9], Cell('H', C::kRed));
  EXPECT_EQ(cells[1][4], Cell('1'));
  // Absent rows are spaces on black.
  EXPECT_EQ(cells[2][0], Cell(' '));
}

// ---- pixels -----------------------------------------------------------------------

std::array<std::uint8_t, 3> Pixel(const PageImage& image, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                          static_cast<std::size_t>(x)) *
                         3;
  return {image.rgb[at], image.rgb[at + 1], image.rgb[at + 2]};
}

int LitPixels(const PageImage& image, int row, int column, C colour) {
  int lit = 0;
  for (int y = 0; y < kCellPixelHeight; ++y) {
    for (int x = 0; x < kCellPixelWidth; ++x) {
      if (Pixel(image, column * kCellPixelWidth + x, row * kCellPixelHeight + y) ==
          ColourRgb(colour)) {
        ++lit;
      }
    }
  }
  return lit;
}

TEST(PageRendererTest, PixelsOfColoursAndMosaics) {
  const PageCells cells = DecodePageCells(ContentWithRow(
      1, RowBytes({0x04, 0x1D, 0x13, 0x7F, 0x21, 0x1A, 0x7F, 0x1C, 0x07, 'A'}).bytes));
  const PageImage image = RenderPageImage(cells);
  ASSERT_EQ(image.rgb.size(), std::size_t{480 * 500 * 3});
  EXPECT_EQ(Pixel(image, 1 * 12 + 5, 20 + 10), ColourRgb(C::kBlue));  // new background
  // A full contiguous mosaic covers its cell; a separated one leaves gaps.
  EXPECT_EQ(LitPixels(image, 1, 3, C::kYellow), 12 * 20);
  EXPECT_EQ(LitPixels(image, 1, 4, C::kYellow), 6 * 7);  // top left sixel only
  const int separated = LitPixels(image, 1, 6, C::kYellow);
  EXPECT_GT(separated, 0);
  EXPECT_LT(separated, 12 * 20);
  EXPECT_EQ(Pixel(image, 6 * 12 + 0, 20 + 3), ColourRgb(C::kBlue));  // the gap shows background
  // A character draws in its colour on its background.
  EXPECT_GT(LitPixels(image, 1, 9, C::kWhite), 20);
  EXPECT_EQ(LitPixels(image, 1, 9, C::kWhite) + LitPixels(image, 1, 9, C::kBlack), 12 * 20);
}

TEST(PageRendererTest, FlashConcealAndDoubleHeightPixels) {
  PageRowsContent content =
      ContentWithRow(2, RowBytes({0x08, 'F', 0x09, 0x18, 'C', 0x0D, 0x7F}).bytes);
  const PageCells cells = DecodePageCells(content);
  const PageImage on = RenderPageImage(cells, {.flash_visible = true, .reveal = false});
  const PageImage off = RenderPageImage(cells, {.flash_visible = false, .reveal = false});
  const PageImage revealed = RenderPageImage(cells, {.flash_visible = true, .reveal = true});
  EXPECT_GT(LitPixels(on, 2, 1, C::kWhite), 0);
  EXPECT_EQ(LitPixels(off, 2, 1, C::kWhite), 0);
  EXPECT_EQ(LitPixels(on, 2, 4, C::kWhite), 0);
  EXPECT_GT(LitPixels(revealed, 2, 4, C::kWhite), 0);
  // The block of 0x7F in double height is stretched over both rows: the two halves
  // together light twice what the normal character does.
  const int normal =
      LitPixels(RenderPageImage(DecodePageCells(ContentWithRow(1, {0x7F}))), 1, 0, C::kWhite);
  EXPECT_GT(LitPixels(revealed, 2, 6, C::kWhite), 0);
  EXPECT_GT(LitPixels(revealed, 3, 6, C::kWhite), 0);
  EXPECT_EQ(LitPixels(revealed, 2, 6, C::kWhite) + LitPixels(revealed, 3, 6, C::kWhite),
            2 * normal);
}

TEST(PageRendererTest, EveryNationalCharacterHasItsOwnGlyph) {
  // A character the font lacks would draw as '?': each subset character must differ.
  const PageCells question = DecodePageCells(ContentWithRow(1, RowBytes("?").bytes));
  const PageImage reference = RenderPageImage(question);
  for (std::uint8_t option = 0; option < 8; ++option) {
    std::vector<std::uint8_t> row = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E,
                                     0x5F, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};
    const PageImage image = RenderPageImage(DecodePageCells(ContentWithRow(1, row, option)));
    for (int column = 0; column < static_cast<int>(row.size()); ++column) {
      bool same = true;
      for (int y = 20; y < 40 && same; ++y) {
        for (int x = 0; x < 12 && same; ++x) {
          same = Pixel(image, column * 12 + x, y) == Pixel(reference, x, y);
        }
      }
      EXPECT_FALSE(same) << "option " << int(option) << " column " << column;
    }
  }
}

}  // namespace
}  // namespace pagora
