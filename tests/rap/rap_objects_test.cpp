// The RAP objects: the byte examples of the protocol, every object as fixed bytes, a round
// trip of Open, and the result texts.
#include "rap/rap_objects.h"

#include <gtest/gtest.h>

#include <memory>

#include "transport/ber_byte_source.h"
#include "transport/ber_test_util.h"
#include "transport/io_object_encoder.h"

namespace pagora {
namespace {

using namespace testing_ber;  // NOLINT

template <class T>
std::unique_ptr<T> DecodeAs(IO_ObjectGenerator& generator, const Bytes& bytes) {
  BER_SpanSource source(bytes);
  std::unique_ptr<IO_InputObject> object = generator.DecodeObject(source);
  T* typed = dynamic_cast<T*>(object.get());
  if (typed == nullptr) return nullptr;
  object.release();
  return std::unique_ptr<T>(typed);
}

TEST(RAPObjectsTest, ByteExamples) {
  // An empty Write (no packets, count 0) and the Reply 0 that answers it.
  const Bytes write_bytes = Hex("30 0F 02 01 02 02 01 01 30 07 30 05 04 00 02 01 00");
  RawPacketCmdGenerator commands;
  const auto write = DecodeAs<RawPacketWriteCmd>(commands, write_bytes);
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->count, 0u);
  EXPECT_TRUE(write->packets.empty());
  IO_RawPacketWriteCmd_NS_::OObj write_out;
  EXPECT_EQ(ToHex(IO_EncodeObject(write_out)), ToHex(write_bytes));

  IO_RawPacketReply_NS_::OObj reply;
  reply.SetResult(0);
  const Bytes reply_bytes = Hex("30 0D 02 01 03 02 01 01 30 05 30 03 02 01 00");
  EXPECT_EQ(ToHex(IO_EncodeObject(reply)), ToHex(reply_bytes));
  RawPacketReplyGenerator replies;
  const auto decoded = DecodeAs<IO_RawPacketReply_NS_::RawPacketReply>(replies, reply_bytes);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->result, 0u);
  // A server connection knows no Reply, a client no Write.
  EXPECT_EQ(DecodeAs<RawPacketCmd>(commands, reply_bytes), nullptr);
  EXPECT_EQ(DecodeAs<IO_RawPacketReply_NS_::RawPacketReply>(replies, write_bytes), nullptr);
}

// An Open, a Write of one packet and a Reply 6, their bytes written out by hand from the
// object layout: decoding them gives the value, encoding the value gives them.
TEST(RAPObjectsTest, EveryObjectTypeAsFixedBytes) {
  // A packet as broadcast after the framing code: MRAG of magazine 2, row 0 (02 15), and
  // 40 blanks.
  Bytes packet = Hex("02 15");
  packet.resize(42, 0x20);

  IO_RawPacketOpenCmd_NS_::OObj open;
  open.command.user_name = "Feed";
  open.command.password = "pw";
  open.command.service_name = "Data";
  const Bytes open_bytes =
      Hex("30 1A 02 01 01 02 01 01 30 12 30 10 04 04 46 65 65 64 04 02 70 77 04 04 44 61 74 61");
  EXPECT_EQ(ToHex(IO_EncodeObject(open)), ToHex(open_bytes));

  IO_RawPacketWriteCmd_NS_::OObj write;
  write.command.packets = packet;
  write.command.count = 1;
  const Bytes write_bytes =
      Hex("30 39 02 01 02 02 01 01 30 31 30 2F 04 2A 02 15 20 20 20 20 20 20 20 20 20 20 20 "
          "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 "
          "20 20 02 01 01");
  EXPECT_EQ(ToHex(IO_EncodeObject(write)), ToHex(write_bytes));

  IO_RawPacketReply_NS_::OObj reply;
  reply.SetResult(6);
  const Bytes reply_bytes = Hex("30 0D 02 01 03 02 01 01 30 05 30 03 02 01 06");
  EXPECT_EQ(ToHex(IO_EncodeObject(reply)), ToHex(reply_bytes));

  RawPacketCmdGenerator commands;
  const auto opened = DecodeAs<RawPacketOpenCmd>(commands, open_bytes);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->user_name, "Feed");
  EXPECT_EQ(opened->password, "pw");
  EXPECT_EQ(opened->service_name, "Data");
  const auto written = DecodeAs<RawPacketWriteCmd>(commands, write_bytes);
  ASSERT_NE(written, nullptr);
  EXPECT_EQ(written->count, 1u);
  EXPECT_EQ(ToHex(written->packets), ToHex(packet));
  RawPacketReplyGenerator replies;
  const auto replied = DecodeAs<IO_RawPacketReply_NS_::RawPacketReply>(replies, reply_bytes);
  ASSERT_NE(replied, nullptr);
  EXPECT_EQ(replied->result, 6u);
}

TEST(RAPObjectsTest, OpenRoundTrip) {
  IO_RawPacketOpenCmd_NS_::OObj open;
  open.command.user_name = "Feed";
  open.command.password = std::string("p\0w", 3);
  open.command.service_name = "Subtitles";
  RawPacketCmdGenerator commands;
  const auto decoded = DecodeAs<RawPacketOpenCmd>(commands, IO_EncodeObject(open));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->user_name, "Feed");
  EXPECT_EQ(decoded->password, std::string("p\0w", 3));
  EXPECT_EQ(decoded->service_name, "Subtitles");
}

TEST(RAPObjectsTest, ResultTexts) {
  struct Case {
    std::uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "Ok (RAP)"},
      {1, "Unexpected protocol object received (RAP)"},
      {2, "Invalid user error (RAP)"},
      {3, "Invalid password (RAP)"},
      {4, "Invalid stream id (RAP)"},
      {5, "Not logged on (RAP)"},
      {6, "Packets write error (RAP)"},
      {7, "Unknown command/object (RAP)"},
      {8, "Access to service denied (RAP)"},
      {9, "Unknown/New error (RAP)"},
      {100, "IO/Net: Ok"},
      {300, "Unknown/New error (RAP)"},
  };
  for (const Case& c : cases) EXPECT_EQ(RAPResultText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace pagora
