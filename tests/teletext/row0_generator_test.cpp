#include "teletext/row0_generator.h"

#include <gtest/gtest.h>

#include <string>

namespace pagora {
namespace {

std::string Render(Row0Generator& gen, const DateTime& t, std::uint32_t page) {
  const Row0Generator::Text text = gen.Render(t, page);
  return std::string(text.begin(), text.end());
}

std::string Padded(std::string s) {
  s.resize(32, ' ');
  return s;
}

const DateTime kWednesday(2024, 8, 7, 17, 34, 23);

TEST(Row0GeneratorTest, ExampleHeaderFormat) {
  Row0Generator gen;
  ASSERT_TRUE(gen.SetFormat("/gORLEX/wP%ppp %www %nnn %d %hh:%mm:%ss"));
  EXPECT_EQ(Render(gen, kWednesday, 0x139), Padded("\x02ORLEX\x07P139 Wed Aug  7 17:34:23"));
  EXPECT_EQ(gen.Format(), "/gORLEX/wP%ppp %www %nnn %d %hh:%mm:%ss");
}

TEST(Row0GeneratorTest, DefaultFormatShowsThePageNumber) {
  Row0Generator gen;
  EXPECT_EQ(gen.Format(), "P%ppp");
  EXPECT_EQ(gen.LanguageName(), "English");
  EXPECT_EQ(Render(gen, kWednesday, 0x8AF), Padded("P8AF"));
  EXPECT_EQ(Render(gen, kWednesday, 0x100), Padded("P100"));
}

TEST(Row0GeneratorTest, FormatElements) {
  struct Case {
    const char* format;
    const char* text;
  };
  const DateTime t(2009, 3, 5, 8, 4, 9);  // Thursday
  const Case cases[] = {
      {"%p|%pp|%pppp", "123|123p|123p"},
      {"%d.%g.%y", " 5. 3.09"},
      {"%dd.%gg.%yyyy", "05.03.2009"},
      {"%yy %yyy", "09 09y"},
      {"%h:%m:%s", " 8: 4: 9"},
      {"%hh:%mm:%ss", "08:04:09"},
      {"%n|%nn|%nnnnnnnnnn|", "M|Ma|March     |"},
      {"%w|%wwwwwwwwww|", "T|Thursday  |"},
      {"a%qb%", "ab"},  // unknown letter and trailing %: nothing, no column
      {"/r/g/y/b/m/c/w/R/W", "\x01\x02\x03\x04\x05\x06\x07\x01\x07"},
      {"a//b/xc/", "a/b/xc"},
      {"/%p", "/123"},
  };
  for (const Case& c : cases) {
    Row0Generator gen;
    ASSERT_TRUE(gen.SetFormat(c.format)) << c.format;
    EXPECT_EQ(Render(gen, t, 0x123), Padded(c.text)) << c.format;
  }
}

TEST(Row0GeneratorTest, FormatsLongerThan32AreRefused) {
  Row0Generator gen;
  ASSERT_TRUE(gen.SetFormat(std::string(32, 'x')));
  EXPECT_EQ(Render(gen, kWednesday, 0x100), std::string(32, 'x'));
  ASSERT_TRUE(gen.SetFormat(std::string(30, 'x') + "%hh"));
  ASSERT_TRUE(gen.SetFormat(std::string(30, 'x') + "//%qq"));  // "/" and "q": 32

  EXPECT_FALSE(gen.SetFormat(std::string(33, 'x')));
  EXPECT_EQ(gen.Format(), "");
  EXPECT_EQ(Render(gen, kWednesday, 0x100), std::string(32, ' '));
  EXPECT_FALSE(gen.SetFormat(std::string(30, 'x') + "%ppp"));
  EXPECT_FALSE(
      gen.SetFormat("%nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"));
  // A long format whose compiled text fits is fine: colour codes take one column.
  EXPECT_TRUE(gen.SetFormat("/r/g/y/b/m/c/w/r/g/y/b/m/c/w/r/g/y/b/m/c/w/r/g/y/b/m/c/w/r/g/y/b"));
}

TEST(Row0GeneratorTest, ClockRewritesOnlyItsOwnCharacters) {
  Row0Generator gen;
  ASSERT_TRUE(gen.SetFormat("P%ppp %hh:%mm:%ss"));
  const std::string first = Render(gen, kWednesday, 0x139);
  const std::string second = Render(gen, DateTime(2024, 8, 7, 17, 34, 59), 0x139);
  EXPECT_EQ(first, Padded("P139 17:34:23"));
  EXPECT_EQ(second, Padded("P139 17:34:59"));
  for (std::size_t i = 0; i < 32; ++i) {
    if (i != 11 && i != 12) {
      EXPECT_EQ(first[i], second[i]) << i;
    }
  }
  EXPECT_EQ(Render(gen, DateTime(2024, 8, 7, 17, 35, 0), 0x140), Padded("P140 17:35:00"));
}

TEST(Row0GeneratorTest, EveryElementRendersAfterACompile) {
  Row0Generator gen;
  // Midnight, the first hour and second: fields equal to those of the unset time.
  const DateTime midnight(2024, 1, 7, 0, 0, 0);  // a Sunday
  ASSERT_TRUE(gen.SetFormat("%hh:%mm:%ss %w"));
  EXPECT_EQ(Render(gen, midnight, 0), Padded("00:00:00 S"));
  ASSERT_TRUE(gen.SetFormat("%p"));
  EXPECT_EQ(Render(gen, midnight, 0), Padded("000"));
}

TEST(Row0GeneratorTest, LanguagesAndRerendering) {
  Row0Generator gen;
  ASSERT_TRUE(gen.SetFormat("%nnnnn %nn %www"));
  const DateTime march(2024, 3, 10, 9, 0, 0);  // a Sunday
  EXPECT_EQ(Render(gen, march, 0x100), Padded("March Ma Sun"));
  ASSERT_TRUE(gen.SetLanguage("dAnIsH"));
  EXPECT_EQ(gen.LanguageName(), "Danish");
  EXPECT_EQ(gen.Format(), "%nnnnn %nn %www");
  EXPECT_EQ(Render(gen, march, 0x100), Padded("Marts Ma S|n"));
  EXPECT_FALSE(gen.SetLanguage("Klingon"));
  EXPECT_EQ(gen.LanguageName(), "Danish");
  EXPECT_EQ(Render(gen, DateTime(2024, 3, 16, 9, 0, 0), 0x100), Padded("Marts Ma L|r"));
  ASSERT_TRUE(gen.SetLanguage("english"));
  EXPECT_EQ(Render(gen, DateTime(2024, 3, 16, 9, 0, 0), 0x100), Padded("March Ma Sat"));

  ASSERT_EQ(Row0Generator::Languages().size(), 2u);
  EXPECT_EQ(Row0Generator::Languages()[1].months[4], "Maj");
}

TEST(Row0GeneratorTest, RenderWritesIntoAPacket) {
  Row0Generator gen;
  std::array<std::uint8_t, 42> packet{};
  gen.Render(kWednesday, 0x139, std::span<std::uint8_t, 42>(packet).subspan<10, 32>());
  EXPECT_EQ(packet[10], 'P');
  EXPECT_EQ(packet[13], '9');
  EXPECT_EQ(packet[41], ' ');
  EXPECT_EQ(packet[9], 0);
}

}  // namespace
}  // namespace pagora
