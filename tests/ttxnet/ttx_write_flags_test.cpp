#include "ttxnet/ttx_write_flags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace pagora {
namespace {

TEST(WriteFlagsTest, OptionWordsInAnyCase) {
  struct Case {
    std::string_view word;
    std::uint32_t bit;
  };
  const Case cases[] = {
      {"include", 1},
      {"inc", 1},
      {"INTERRUPT", 2},
      {"Int", 2},
      {"nostore", 4},
      {"nos", 4},
      {"deleteset", 8},
      {"DELS", 8},
      {"nottocarrousel", 16},
      {"noc", 16},
      {"dontrenumber", 32},
      {"nor", 32},
      {"rejectifqueuefull", 64},
      {"riqf", 64},
      {"RejectIfQueueFull", 64},
      // Not option words: the row-adaptive bit has none, and no prefix or padding counts.
      {"rowadaptive", 0},
      {"in", 0},
      {"includes", 0},
      {" inc", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(WriteFlags::FromOptionWord(c.word), c.bit);
  }
}

TEST(WriteFlagsTest, WhatTheBitsMean) {
  struct Case {
    std::uint32_t bits;
    bool to_carrousel;
    bool to_queue;
    bool renumber;
    bool reject;
    bool row_adaptive;
  };
  const Case cases[] = {
      {0, false, false, true, false, false},
      {1, true, false, true, false, false},
      {1 | 16, false, false, true, false, false},
      {2 | 16, false, true, true, false, false},
      {1 | 2 | 32 | 64 | 128, true, true, false, true, true},
      {4 | 8, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const WriteFlags flags(c.bits);
    EXPECT_EQ(flags.Bits(), c.bits);
    EXPECT_EQ(flags.ToCarrousel(), c.to_carrousel);
    EXPECT_EQ(flags.ToInterruptQueue(), c.to_queue);
    EXPECT_EQ(flags.Renumber(), c.renumber);
    EXPECT_EQ(flags.RejectIfQueueFull(), c.reject);
    EXPECT_EQ(flags.RowAdaptive(), c.row_adaptive);
  }
  WriteFlags combined;
  combined.Add(WriteFlags::FromOptionWord("INT")).Add(WriteFlags::FromOptionWord("riqf"));
  EXPECT_EQ(combined, WriteFlags(66));
}

}  // namespace
}  // namespace pagora
