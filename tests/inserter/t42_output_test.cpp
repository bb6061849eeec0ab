#include "inserter/t42_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pagora {
namespace {

// Keeps every write.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(std::vector<std::vector<std::uint8_t>>& writes) : writes_(writes) {}
  void Write(std::span<const std::uint8_t> bytes) override {
    writes_.emplace_back(bytes.begin(), bytes.end());
  }

 private:
  std::vector<std::vector<std::uint8_t>>& writes_;
};

// A field on lines from 7 on; 'P' marks a line with a packet (its first data byte is
// the line number), '.' a blank line.
AirField MakeField(const std::string& lines) {
  AirField field;
  field.line_count = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    AirLine& line = field.lines[i];
    line.line = static_cast<std::uint16_t>(7 + i);
    if (lines[i] == 'P') {
      line.slot[0] = line.slot[1] = 0x55;
      line.slot[2] = 0x27;
      line.slot[3] = 0x49;  // some address byte
      line.slot[5] = static_cast<std::uint8_t>(line.line);
    }
  }
  return field;
}

// Every field is exactly the packets a reader takes per field, in line order: a blank
// line and each place after the last line is a filler packet.
TEST(T42OutputTest, EveryFieldIsTheSameNumberOfPacketsInLineOrder) {
  struct Case {
    const char* what;
    std::size_t per_field;
    std::string lines;
    std::string expected;  // a line number in hexadecimal per packet, 'f' filler
  };
  const Case cases[] = {
      {"16 lines, 16 packets", 16, "PPPPPPPPPPPPPPPP", "789abcdefghijklm"},
      {"a blank line between", 16, "PP.PPPPPPPPPPPPP", "78fabcdefghijklm"},
      {"fewer lines than packets", 16, "PPP", "789fffffffffffff"},
      {"a blank field (underflow)", 4, "", "ffff"},
      {"a RAP line beside 16 page lines", 17, "PPPPPPPPPPPPPPPPP", "6789abcdefghijklm"},
      {"more lines than packets: cut", 2, "PPPP", "78"},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> writes;
    T42Output out(std::make_unique<MemorySink>(writes), c.per_field);
    AirField field = MakeField(c.lines);
    if (c.per_field == 17) {  // the same field from line 6
      for (std::size_t i = 0; i < field.line_count; ++i) {
        field.lines[i].line = static_cast<std::uint16_t>(6 + i);
        field.lines[i].slot[5] = static_cast<std::uint8_t>(6 + i);
      }
    }
    out.WriteField(field);
    out.WriteField(field);
    ASSERT_EQ(writes.size(), 2u) << c.what;  // one write per field
    ASSERT_EQ(writes[0].size(), c.per_field * 42) << c.what;
    std::string got;
    for (std::size_t p = 0; p < c.per_field; ++p) {
      const std::uint8_t* packet = writes[0].data() + p * 42;
      if (std::equal(packet, packet + 42, T42Output::FillerPacket().begin())) {
        got += 'f';
      } else {
        EXPECT_EQ(packet[0], 0x49) << c.what;  // the packet without run-in and framing code
        got += "0123456789abcdefghijklmnop"[packet[2]];
      }
    }
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(writes[1], writes[0]) << c.what;
  }
}

}  // namespace
}  // namespace pagora
