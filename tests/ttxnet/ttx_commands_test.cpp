// The ROZ/Uzo commands and replies: the byte examples of the protocol, every object as
// fixed bytes, a round trip of every command, defaults of missing fields and the reply
// texts.
#include "ttxnet/ttx_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "pagefile/io_multi_ttx_transmit_page.h"
#include "pagefile/io_page_set_object.h"
#include "pagefile/page_test_util.h"
#include "transport/ber_byte_source.h"
#include "transport/ber_test_util.h"
#include "transport/io_object_encoder.h"
#include "ttxnet/ttx_command_generator.h"
#include "ttxnet/ttx_replies.h"
#include "ttxnet/ttx_reply_generator.h"

namespace pagora {
namespace {

using namespace testing_ber;  // NOLINT

std::unique_ptr<IO_InputObject> Decode(IO_ObjectGenerator& generator, const Bytes& bytes) {
  BER_SpanSource source(bytes);
  return generator.DecodeObject(source);
}

template <class T>
std::unique_ptr<T> DecodeAs(IO_ObjectGenerator& generator, const Bytes& bytes) {
  std::unique_ptr<IO_InputObject> object = Decode(generator, bytes);
  T* typed = dynamic_cast<T*>(object.get());
  if (typed == nullptr) return nullptr;
  object.release();
  return std::unique_ptr<T>(typed);
}

TEST(TTXCommandsTest, ByteExamples) {
  IO_TTXReadPageCmd_NS_::OObj read_page;
  read_page.command.page_number = 0x100;
  read_page.command.subpage_index = 0;
  const Bytes read_page_bytes = Hex("30 11 02 01 05 02 01 01 30 09 30 07 02 02 01 00 02 01 00");
  EXPECT_EQ(ToHex(IO_EncodeObject(read_page)), ToHex(read_page_bytes));

  IO_TTXReply_NS_::OObj reply;
  reply.SetResult(0);
  const Bytes reply_bytes = Hex("30 0D 02 01 11 02 01 01 30 05 30 03 02 01 00");
  EXPECT_EQ(ToHex(IO_EncodeObject(reply)), ToHex(reply_bytes));

  IO_TTXLogoffCmd_NS_::OObj logoff;
  const Bytes logoff_bytes = Hex("30 08 02 01 02 02 01 01 30 00");
  EXPECT_EQ(ToHex(IO_EncodeObject(logoff)), ToHex(logoff_bytes));

  TTXCommandGenerator commands;
  const auto read = DecodeAs<TTXReadPageCmd>(commands, read_page_bytes);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->page_number, 0x100u);
  EXPECT_EQ(read->subpage_index, 0u);
  EXPECT_NE(DecodeAs<TTXLogoffCmd>(commands, logoff_bytes), nullptr);
  // Without a parts SEQUENCE it is still a Logoff.
  EXPECT_NE(DecodeAs<TTXLogoffCmd>(commands, Hex("30 06 02 01 02 02 01 01")), nullptr);

  TTXReplyGenerator replies;
  const auto decoded_reply = DecodeAs<IO_TTXReply_NS_::IObj>(replies, reply_bytes);
  ASSERT_NE(decoded_reply, nullptr);
  EXPECT_EQ(decoded_reply->result, 0);
}

// The page of the fixtures below: page 1A0 without packets (magazine 1, control block of
// the coded nibbles 0 A 0 0 0 0 0 0, parity state 1), min subpage time 5000 ms, max not
// specified, row adaptive with clock mode 2 (modes 5); and the set of that one subpage
// with min 1000 and max 60000 ms, default min not specified and default max 15000 ms.
TTXTransmitPage FixturePage() {
  TTXTransmitPage page;
  page.SetPageNumber(0x1A0);
  page.SetMinSubpageTime(5000);
  page.SetRowAdaptive(true);
  page.SetClockMode(2);
  return page;
}
MultiTTXTransmitPage FixtureSet() {
  MultiTTXTransmitPage set;
  set.AppendWithAttributes(FixturePage());
  set.SetMinTransmitTime(1000);
  set.SetMaxTransmitTime(60000);
  set.SetDefaultMaxSubpageTime(15000);
  return set;
}

template <class OObj>
Bytes EncodeCommand(const std::function<void(OObj&)>& fill) {
  OObj out;
  fill(out);
  return IO_EncodeObject(out);
}

// Every command and reply object but the three of ByteExamples, its bytes written out by
// hand from the object layout: decoding them gives the value, encoding the value gives
// them.
struct ObjectFixture {
  const char* name;
  const char* hex;
  std::function<Bytes()> encode;
  std::function<void(IO_InputObject*)> check;  // the decoded object
};

void CheckFixtures(IO_ObjectGenerator& generator, std::span<const ObjectFixture> fixtures) {
  for (const ObjectFixture& c : fixtures) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToHex(c.encode()), ToHex(Hex(c.hex)));
    c.check(Decode(generator, Hex(c.hex)).get());
  }
}

TEST(TTXCommandsTest, EveryObjectTypeAsFixedBytes) {
  const ObjectFixture commands[] = {
      {"Logon", "30 12 02 01 01 02 01 01 30 0A 30 08 04 02 65 64 04 02 70 77",
       [] {
         return EncodeCommand<IO_TTXLogonCmd_NS_::OObj>([](auto& o) {
           o.command.user_name = "ed";
           o.command.password = "pw";
         });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXLogonCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->user_name, "ed");
         EXPECT_EQ(c->password, "pw");
       }},
      {"WritePage",
       "30 3B 02 01 03 02 01 01 30 33 30 31 30 24 30 12 02 01 01 04 08 15 8C 15 15 15 15 "
       "15 15 02 01 01 30 00 30 0E 02 02 13 88 02 05 00 FF FF FF FF 02 01 05 02 02 01 A0 "
       "02 01 02 02 02 00 85",
       [] {
         return EncodeCommand<IO_TTXWritePageCmd_NS_::OObj>([](auto& o) {
           o.command.page = FixturePage();
           o.command.page_number = 0x1A0;
           o.command.subpage_index = 2;
           o.command.write_flags = 0x85;
         });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXWritePageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_TRUE(c->page.ContentEquals(FixturePage()));
         EXPECT_TRUE(testing_page::SameAttributes(c->page, FixturePage()));
         EXPECT_EQ(c->page.PageNumber(), 0x1A0u);
         EXPECT_EQ(c->page_number, 0x1A0u);
         EXPECT_EQ(c->subpage_index, 2u);
         EXPECT_EQ(c->write_flags, 0x85u);
       }},
      {"WriteMultiPage",
       "30 51 02 01 04 02 01 01 30 49 30 47 30 3E 30 3C 02 02 03 E8 02 03 00 EA 60 02 05 "
       "00 FF FF FF FF 02 02 3A 98 30 26 30 24 30 12 02 01 01 04 08 15 8C 15 15 15 15 15 "
       "15 02 01 01 30 00 30 0E 02 02 13 88 02 05 00 FF FF FF FF 02 01 05 02 02 01 A0 02 "
       "01 01",
       [] {
         return EncodeCommand<IO_TTXWriteMultiPageCmd_NS_::OObj>([](auto& o) {
           o.command.page_set = FixtureSet();
           o.command.page_number = 0x1A0;
           o.command.write_flags = 1;
         });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXWriteMultiPageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_TRUE(testing_page::SameTimedSet(c->page_set, FixtureSet()));
         EXPECT_EQ(c->page_number, 0x1A0u);
         EXPECT_EQ(c->write_flags, 1u);
       }},
      {"ReadMultiPage", "30 0E 02 01 06 02 01 01 30 06 30 04 02 02 01 A0",
       [] {
         return EncodeCommand<IO_TTXReadMultiPageCmd_NS_::OObj>(
             [](auto& o) { o.command.page_number = 0x1A0; });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXReadMultiPageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->page_number, 0x1A0u);
       }},
      {"DeletePage", "30 14 02 01 07 02 01 01 30 0C 30 0A 02 02 01 23 02 01 01 02 01 01",
       [] {
         return EncodeCommand<IO_TTXDeletePageCmd_NS_::OObj>([](auto& o) {
           o.command.page_number = 0x123;
           o.command.subpage_index = 1;
           o.command.renumber = 1;
         });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXDeletePageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->page_number, 0x123u);
         EXPECT_EQ(c->subpage_index, 1u);
         EXPECT_EQ(c->renumber, 1);
       }},
      {"DeleteMultiPage", "30 0E 02 01 08 02 01 01 30 06 30 04 02 02 02 00",
       [] {
         return EncodeCommand<IO_TTXDeleteMultiPageCmd_NS_::OObj>(
             [](auto& o) { o.command.page_number = 0x200; });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXDeleteMultiPageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->page_number, 0x200u);
       }},
      {"IncludeMultiPage", "30 0E 02 01 09 02 01 01 30 06 30 04 02 02 03 00",
       [] {
         return EncodeCommand<IO_TTXIncludeMultiPageCmd_NS_::OObj>(
             [](auto& o) { o.command.page_number = 0x300; });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXIncludeMultiPageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->page_number, 0x300u);
       }},
      {"ExcludeMultiPage", "30 0E 02 01 0A 02 01 01 30 06 30 04 02 02 04 00",
       [] {
         return EncodeCommand<IO_TTXExcludeMultiPageCmd_NS_::OObj>(
             [](auto& o) { o.command.page_number = 0x400; });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXExcludeMultiPageCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->page_number, 0x400u);
       }},
      {"BeginTransaction", "30 08 02 01 0B 02 01 01 30 00",
       [] { return EncodeCommand<IO_TTXBeginTransactionCmd_NS_::OObj>([](auto&) {}); },
       [](IO_InputObject* object) {
         EXPECT_NE(dynamic_cast<TTXBeginTransactionCmd*>(object), nullptr);
       }},
      {"CancelTransaction", "30 08 02 01 0C 02 01 01 30 00",
       [] { return EncodeCommand<IO_TTXCancelTransactionCmd_NS_::OObj>([](auto&) {}); },
       [](IO_InputObject* object) {
         EXPECT_NE(dynamic_cast<TTXCancelTransactionCmd*>(object), nullptr);
       }},
      {"CommitTransaction", "30 08 02 01 0D 02 01 01 30 00",
       [] { return EncodeCommand<IO_TTXCommitTransactionCmd_NS_::OObj>([](auto&) {}); },
       [](IO_InputObject* object) {
         EXPECT_NE(dynamic_cast<TTXCommitTransactionCmd*>(object), nullptr);
       }},
      {"Generic",
       "30 1A 02 01 0E 02 01 01 30 12 30 10 04 0E 47 45 54 20 52 65 70 6F 73 69 74 6F 72 "
       "79",
       [] {
         return EncodeCommand<IO_TTXGenericCmd_NS_::OObj>(
             [](auto& o) { o.command.text = "GET Repository"; });
       },
       [](IO_InputObject* object) {
         auto* c = dynamic_cast<TTXGenericCmd*>(object);
         ASSERT_NE(c, nullptr);
         EXPECT_EQ(c->text, "GET Repository");
       }},
  };
  const ObjectFixture replies[] = {
      {"Page",
       "30 2C 02 01 0F 02 01 01 30 24 30 12 02 01 01 04 08 15 8C 15 15 15 15 15 15 02 01 "
       "01 30 00 30 0E 02 02 13 88 02 05 00 FF FF FF FF 02 01 05",
       [] {
         const TTXTransmitPage page = FixturePage();
         IO_TTXTransmitPage_NS_::OObj out;
         out.SetPage(&page);
         return IO_EncodeObject(out);
       },
       [](IO_InputObject* object) {
         auto* p = dynamic_cast<IO_TTXTransmitPage_NS_::IObj*>(object);
         ASSERT_NE(p, nullptr);
         EXPECT_TRUE(p->page.ContentEquals(FixturePage()));
         EXPECT_TRUE(testing_page::SameAttributes(p->page, FixturePage()));
       }},
      {"PageSet",
       "30 46 02 01 10 02 01 01 30 3E 30 3C 02 02 03 E8 02 03 00 EA 60 02 05 00 FF FF FF "
       "FF 02 02 3A 98 30 26 30 24 30 12 02 01 01 04 08 15 8C 15 15 15 15 15 15 02 01 01 "
       "30 00 30 0E 02 02 13 88 02 05 00 FF FF FF FF 02 01 05",
       [] {
         const MultiTTXTransmitPage set = FixtureSet();
         IO_MultiTTXTransmitPage_NS_::OObj out;
         out.SetPageSet(&set);
         return IO_EncodeObject(out);
       },
       [](IO_InputObject* object) {
         auto* s = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object);
         ASSERT_NE(s, nullptr);
         EXPECT_TRUE(testing_page::SameTimedSet(s->set, FixtureSet()));
       }},
      {"Reply", "30 0D 02 01 11 02 01 01 30 05 30 03 02 01 0F",
       [] {
         IO_TTXReply_NS_::OObj out;
         out.SetResult(kTTXResultInterruptQueueFull);
         return IO_EncodeObject(out);
       },
       [](IO_InputObject* object) {
         auto* r = dynamic_cast<IO_TTXReply_NS_::IObj*>(object);
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->result, 15);
       }},
      {"GenericReply", "30 14 02 01 12 02 01 01 30 0C 30 0A 04 08 43 6F 6D 70 6C 65 74 65",
       [] {
         IO_TTXGenericReply_NS_::OObj out;
         out.SetText("Complete");
         return IO_EncodeObject(out);
       },
       [](IO_InputObject* object) {
         auto* t = dynamic_cast<IO_TTXGenericReply_NS_::IObj*>(object);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->text, "Complete");
       }},
  };
  TTXCommandGenerator command_generator;
  CheckFixtures(command_generator, commands);
  TTXReplyGenerator reply_generator;
  CheckFixtures(reply_generator, replies);
}

// Encodes with the output object, decodes with the command generator and checks.
template <class OObj, class Cmd>
void RoundTrip(const char* name, const std::function<void(OObj&)>& fill,
               const std::function<void(const Cmd&)>& check) {
  OObj out;
  fill(out);
  TTXCommandGenerator generator;
  const auto cmd = DecodeAs<Cmd>(generator, IO_EncodeObject(out));
  ASSERT_NE(cmd, nullptr) << name;
  EXPECT_EQ(cmd->Type(), Cmd::kType) << name;
  check(*cmd);
}

TEST(TTXCommandsTest, EveryCommandRoundTrips) {
  RoundTrip<IO_TTXLogonCmd_NS_::OObj, TTXLogonCmd>(
      "Logon",
      [](auto& o) {
        o.command.user_name = "editor";
        o.command.password = std::string("p\xC0w\0d", 5);
      },
      [](const TTXLogonCmd& c) {
        EXPECT_EQ(c.user_name, "editor");
        EXPECT_EQ(c.password, std::string("p\xC0w\0d", 5));
      });
  RoundTrip<IO_TTXWritePageCmd_NS_::OObj, TTXWritePageCmd>(
      "WritePage",
      [](auto& o) {
        o.command.page = testing_page::MakeRichSet().Subpage(0);
        o.command.page_number = 0x1A0;
        o.command.subpage_index = 2;
        o.command.write_flags = 0x85;
      },
      [](const TTXWritePageCmd& c) {
        const MultiTTXTransmitPage expected = testing_page::MakeRichSet();
        EXPECT_TRUE(c.page.ContentEquals(expected.Subpage(0)));
        EXPECT_TRUE(testing_page::SameAttributes(c.page, expected.Subpage(0)));
        EXPECT_EQ(c.page_number, 0x1A0u);
        EXPECT_EQ(c.subpage_index, 2u);
        EXPECT_EQ(c.write_flags, 0x85u);
      });
  RoundTrip<IO_TTXWriteMultiPageCmd_NS_::OObj, TTXWriteMultiPageCmd>(
      "WriteMultiPage",
      [](auto& o) {
        o.command.page_set = testing_page::MakeRichSet();
        o.command.page_number = 0x1A0;
        o.command.write_flags = 0xFFFFFFFF;
      },
      [](const TTXWriteMultiPageCmd& c) {
        EXPECT_TRUE(testing_page::SameTimedSet(c.page_set, testing_page::MakeRichSet()));
        EXPECT_EQ(c.page_number, 0x1A0u);
        EXPECT_EQ(c.write_flags, 0xFFFFFFFFu);
      });
  RoundTrip<IO_TTXReadPageCmd_NS_::OObj, TTXReadPageCmd>(
      "ReadPage",
      [](auto& o) {
        o.command.page_number = 0x8FE;
        o.command.subpage_index = 7;
      },
      [](const TTXReadPageCmd& c) {
        EXPECT_EQ(c.page_number, 0x8FEu);
        EXPECT_EQ(c.subpage_index, 7u);
      });
  RoundTrip<IO_TTXDeletePageCmd_NS_::OObj, TTXDeletePageCmd>(
      "DeletePage",
      [](auto& o) {
        o.command.page_number = 0x123;
        o.command.subpage_index = 1;
        o.command.renumber = -1;
      },
      [](const TTXDeletePageCmd& c) {
        EXPECT_EQ(c.page_number, 0x123u);
        EXPECT_EQ(c.subpage_index, 1u);
        EXPECT_EQ(c.renumber, -1);
      });
  RoundTrip<IO_TTXReadMultiPageCmd_NS_::OObj, TTXReadMultiPageCmd>(
      "ReadMultiPage", [](auto& o) { o.command.page_number = 0x100; },
      [](const TTXReadMultiPageCmd& c) { EXPECT_EQ(c.page_number, 0x100u); });
  RoundTrip<IO_TTXDeleteMultiPageCmd_NS_::OObj, TTXDeleteMultiPageCmd>(
      "DeleteMultiPage", [](auto& o) { o.command.page_number = 0x200; },
      [](const TTXDeleteMultiPageCmd& c) { EXPECT_EQ(c.page_number, 0x200u); });
  RoundTrip<IO_TTXIncludeMultiPageCmd_NS_::OObj, TTXIncludeMultiPageCmd>(
      "IncludeMultiPage", [](auto& o) { o.command.page_number = 0x300; },
      [](const TTXIncludeMultiPageCmd& c) { EXPECT_EQ(c.page_number, 0x300u); });
  RoundTrip<IO_TTXExcludeMultiPageCmd_NS_::OObj, TTXExcludeMultiPageCmd>(
      "ExcludeMultiPage", [](auto& o) { o.command.page_number = 0x400; },
      [](const TTXExcludeMultiPageCmd& c) { EXPECT_EQ(c.page_number, 0x400u); });
  RoundTrip<IO_TTXGenericCmd_NS_::OObj, TTXGenericCmd>(
      "Generic", [](auto& o) { o.command.text = "GET \"Repository\" \"Backup Method\""; },
      [](const TTXGenericCmd& c) { EXPECT_EQ(c.text, "GET \"Repository\" \"Backup Method\""); });
  auto nothing = [](auto&) {};
  auto no_check = [](const auto&) {};
  RoundTrip<IO_TTXLogoffCmd_NS_::OObj, TTXLogoffCmd>("Logoff", nothing, no_check);
  RoundTrip<IO_TTXBeginTransactionCmd_NS_::OObj, TTXBeginTransactionCmd>("Begin", nothing,
                                                                         no_check);
  RoundTrip<IO_TTXCancelTransactionCmd_NS_::OObj, TTXCancelTransactionCmd>("Cancel", nothing,
                                                                           no_check);
  RoundTrip<IO_TTXCommitTransactionCmd_NS_::OObj, TTXCommitTransactionCmd>("Commit", nothing,
                                                                           no_check);
}

TEST(TTXCommandsTest, MissingFieldsKeepTheirDefaults) {
  TTXCommandGenerator generator;
  const auto read = DecodeAs<TTXReadPageCmd>(generator, Object(5, 1, {Seq({Int(0x100)})}));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->subpage_index, 0u);

  const auto del = DecodeAs<TTXDeletePageCmd>(generator, Object(7, 1, {}));
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->page_number, 0u);
  EXPECT_EQ(del->renumber, 0);

  // A WritePage without its page: an empty page with unspecified timings.
  const auto write = DecodeAs<TTXWritePageCmd>(generator, Object(3, 1, {Seq({})}));
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(write->page.PresentPacketCount(), 0);
  EXPECT_EQ(write->page.MinSubpageTime(), kTimingNotSpecified);
  EXPECT_EQ(write->page.MaxSubpageTime(), kTimingNotSpecified);
  EXPECT_FALSE(write->page.RowAdaptive());
  EXPECT_EQ(write->page.ClockMode(), 0);

  const auto multi = DecodeAs<TTXWriteMultiPageCmd>(generator, Object(4, 1, {Seq({Seq({})})}));
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(multi->page_set.Count(), 0u);
  EXPECT_EQ(multi->page_set.MinTransmitTime(), kTimingNotSpecified);
  EXPECT_EQ(multi->page_set.DefaultMaxSubpageTime(), kTimingNotSpecified);

  const auto logon = DecodeAs<TTXLogonCmd>(generator, Object(1, 1, {Seq({Str("u")})}));
  ASSERT_NE(logon, nullptr);
  EXPECT_EQ(logon->user_name, "u");
  EXPECT_TRUE(logon->password.empty());
}

TEST(TTXCommandsTest, ObjectsThatAreNoCommand) {
  TTXCommandGenerator generator;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"type 19", Object(19, 1, {})},
      {"type 0", Object(0, 1, {})},
      {"a reply sent to the server", Object(17, 1, {Seq({Int(0)})})},
      {"string where the page number is due", Object(5, 1, {Seq({Str("100")})})},
      {"page number where the user name is due", Object(1, 1, {Seq({Int(1)})})},
      {"integer where the WritePage page is due", Object(3, 1, {Seq({Int(1)})})},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(generator, c.bytes), nullptr) << c.name;
}

// A page set as a client sends it (WriteMultiPage) and as the server answers a read
// (PageSet), with n subpage items of 7 bytes each: the subpages decoded, or -1 when the
// object is refused.
int DecodedSubpages(IO_ObjectGenerator& generator, const Bytes& bytes) {
  const std::unique_ptr<IO_InputObject> object = Decode(generator, bytes);
  if (auto* command = dynamic_cast<TTXWriteMultiPageCmd*>(object.get())) {
    return static_cast<int>(command->page_set.Count());
  }
  if (auto* set = dynamic_cast<IO_MultiTTXTransmitPage_NS_::IObj*>(object.get())) {
    return static_cast<int>(set->set.Count());
  }
  return -1;
}

TEST(TTXCommandsTest, PageSetsAreBoundedInSubpages) {
  const auto timed_set_part = [](std::size_t n) {
    return Seq({Int(1000), Int(2000), Int(3000), Int(4000),
                SeqOf(std::vector<Bytes>(n, Seq({Seq({Int(1)})})))});
  };
  TTXCommandGenerator commands;
  TTXReplyGenerator replies;
  const struct {
    const char* name;
    IO_ObjectGenerator& generator;
    std::function<Bytes(std::size_t n)> bytes;
  } inputs[] = {
      {"WriteMultiPage command", commands,
       [&](std::size_t n) {
         return Object(4, 1, {Seq({Seq({timed_set_part(n)}), Int(0x150), Int(0)})});
       }},
      {"PageSet reply", replies, [&](std::size_t n) { return Object(16, 1, {timed_set_part(n)}); }},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(DecodedSubpages(input.generator, input.bytes(3)), 3);
    EXPECT_EQ(DecodedSubpages(input.generator, input.bytes(kMaxPageSetSubpages)),
              static_cast<int>(kMaxPageSetSubpages));
    // One more: the object is refused rather than growing without a limit.
    EXPECT_EQ(DecodedSubpages(input.generator, input.bytes(kMaxPageSetSubpages + 1)), -1);
  }
}

TEST(TTXRepliesTest, RoundTripThroughTheReplyGenerator) {
  TTXReplyGenerator generator;
  IO_TTXReply_NS_::OObj reply;
  reply.SetResult(kTTXResultInterruptQueueFull);
  const auto r = DecodeAs<IO_TTXReply_NS_::IObj>(generator, IO_EncodeObject(reply));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->result, 15);

  IO_TTXGenericReply_NS_::OObj text;
  text.SetText("Backup Method = Interval");
  const auto t = DecodeAs<IO_TTXGenericReply_NS_::IObj>(generator, IO_EncodeObject(text));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "Backup Method = Interval");
  EXPECT_EQ(ToHex(IO_EncodeObject(text)),
            ToHex(Object(18, 1, {Seq({Str("Backup Method = Interval")})})));

  const MultiTTXTransmitPage set = testing_page::MakeRichSet();
  IO_MultiTTXTransmitPage_NS_::OObj page_set;
  page_set.SetPageSet(&set);
  const auto s = DecodeAs<IO_MultiTTXTransmitPage_NS_::IObj>(generator, IO_EncodeObject(page_set));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(testing_page::SameTimedSet(s->set, set));

  IO_TTXTransmitPage_NS_::OObj page;
  page.SetPage(&set.Subpage(0));
  const auto p = DecodeAs<IO_TTXTransmitPage_NS_::IObj>(generator, IO_EncodeObject(page));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->page.ContentEquals(set.Subpage(0)));
  EXPECT_TRUE(testing_page::SameAttributes(p->page, set.Subpage(0)));
}

TEST(TTXRepliesTest, ResultCodeTexts) {
  const struct {
    std::int32_t code;
    const char* text;
  } cases[] = {
      {0, "ROZ/Uzo: Command successfully executed"},
      {1, "ROZ/Uzo: Unauthorised access"},
      {2, "ROZ/Uzo: Out of memory"},
      {3, "ROZ/Uzo: Unknown command"},
      {4, "ROZ/Uzo: Invalid parameter"},
      {5, "ROZ/Uzo: Not logged on"},
      {6, "ROZ/Uzo: Not a valid page number"},
      {7, "ROZ/Uzo: Not a valid subpage number"},
      {8, "ROZ/Uzo: User name expected"},
      {9, "ROZ/Uzo: Password expected"},
      {10, "ROZ/Uzo: Page doesn't exist"},
      {11, "ROZ/Uzo: Empty transaction executed"},
      {12, "ROZ/Uzo: Command not supported"},
      {13, "ROZ/Uzo: Transaction has been cancelled"},
      {14, "ROZ/Uzo: Unknown/New reply from server"},
      {15, "ROZ/Uzo: Queue for interrupted pages is full"},
      {16, "ROZ/Uzo: Unknown/New reply from server"},
      {99, "ROZ/Uzo: Internal error"},
      {-1, "ROZ/Uzo: Unknown/New reply from server"},
  };
  for (const auto& c : cases) EXPECT_EQ(TTXReplyText(c.code), c.text) << c.code;
}

}  // namespace
}  // namespace pagora
