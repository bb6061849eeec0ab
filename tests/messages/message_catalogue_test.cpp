// The message catalogue against the texts the event messages must carry, written out
// here independently of the table source: the compiled table, LOGMSG.DAT and the
// journal catalogue beside pagorad.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "messages/message_catalogue.h"
#include "messages/message_ids.h"

namespace pagora {
namespace {

struct Expected {
  std::uint32_t id;
  std::string_view text;
};

// Every message, byte for byte. 17 and 26 end with a blank; 3003 has three blanks
// after "Reply".
constexpr Expected kExpected[] = {
    {0, "No error"},
    {1, "%1 (%2): Illegal page number"},
    {2, "%1 (%2): Illegal subpage number"},
    {3, "%1 (%2): Pages doesn't exist"},
    {4, "%1 (%2): Page is empty"},
    {5, "%1 (%2): Queue for interrupted pages is full"},
    {6, "%1 (%2): Command/argument not supported"},
    {7, "%1: Unauthorised access attempted by %2"},
    {8, "%1: Attempt to execute command without being logged on"},
    {9, "%1: Logon attempt by unknown user: %2"},
    {10, "%1: Logon attempt with wrong password for user: %2"},
    {11, "Unauthorised changing of page timing for page %1 attempt by %2. Changes are skipped"},
    {12, "Could not open repository file %1: %2"},
    {13, "Could not create repository file %1: %2"},
    {14, "Could not delete repository file %1: %2"},
    {15, "Could not read repository file %1: %2"},
    {16, "Could not write repository file %1: %2"},
    {17, "'%1' is an illegal repository update mode "},
    {18, "'%1' is an unknown protocol"},
    {19, "Port not defined for communication link %1"},
    {20, "Error opening serial port COM%1: %2"},
    {21, "Could Error setting data format for serial port COM%1:%2: %3"},
    {22, "COM%1: %2"},
    {23, "Address or port not defined for net server %1"},
    {24, "%1: Listen error: %2"},
    {25, "%1: %2"},
    {26, "%1: Net server terminated: %2 "},
    {27, "%1: Accept connection failed: %2"},
    {28, "%1: Listen server drive error: %2"},
    {29, "VBI lines '%1' are overlapping or not supported"},
    {30, "No VBI lines specified for %1"},
    {31, "Generator card: %1"},
    {32, "Could not enable generator card: %1"},
    {33, "Could not disable generator card: %1"},
    {34, "Error while driving generator card: %1"},
    {35, "Video synchronisation lost"},
    {36, "Video synchronisation established"},
    {37, "Generator buffer underflow"},
    {38, "Automatically switched to internal video generator"},
    {39, "External video signal present. Automatically switched to external video source"},
    {40, "Packet transmission has stopped"},
    {41, "Packet transmission has resumed"},
    {42, "%1 communication error: %2"},
    {43, "%1 connection terminated: %2"},
    {44, "%1: RAP client %2 connected"},
    {45, "RAP session opened for service %1 by %2"},
    {46, "Could not read configuration file %1: %2"},
    {47, "Could not write configuration file %1: %2"},
    {48, "Could not configure \"%1\": %2"},
    {49, "Unsupported language: %1"},
    {1000, "%1 (%2): Carrousel could not be updated because it is already in use"},
    {1001, "%1 (%2): Queue for interrupted page could not be updated because it is already in use"},
    {1002, "%1 (%2): Carrousel could not be updated because it would hold too many subpages"},
    {2001, "On air"},
    {2002, "Off air"},
    {2003, "Repository read. %1 pages inserted into carrousel"},
    {2004, "%1: ASTET at COM%2:%3 opened"},
    {2005, "(%1: %2:%3): Net server started successfully"},
    {2006, "(%1:%2): RAP net server started successfully"},
    {2007, "%1 started successfully"},
    {2008, "Manual shutdown"},
    {2009, "Shutdown complete"},
    {2010, "Page %2 inserted by %1"},
    {2011, "Page %2 changed by %1"},
    {2012, "Page %2 removed by %1"},
    {2013, "Configuration command '%1' executed by %2"},
    {3000, "%1: Command '%2'"},
    {3001, "%1: Connected"},
    {3002, "%1: Disconnected"},
    {3003, "%1: Reply   '%2'"},
    {3004, "%1: %2"},
    {3005, "%1: %2"},
    {3006, "%1: %2"},
    {3007, "%1: %2"},
};

// The four blocks and the messages added since.
// The messages of the four original blocks.
constexpr std::size_t kMessageTotal = std::size(kExpected);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string kProgramDir = std::string(PAGORA_BINARY_DIR) + "/app";

TEST(MessageCatalogue, HoldsTheFourBlocksAndTheMessagesAddedSince) {
  std::set<std::uint32_t> want;
  for (std::uint32_t id = 0; id <= 49; ++id) want.insert(id);
  for (std::uint32_t id = 1000; id <= 1002; ++id) want.insert(id);
  for (std::uint32_t id = 2001; id <= 2013; ++id) want.insert(id);
  for (std::uint32_t id = 3000; id <= 3007; ++id) want.insert(id);
  ASSERT_EQ(want.size(), 74u);
  ASSERT_EQ(want.size(), kMessageTotal);

  // Every block is whole; the messages added since stand from 4000 on.
  std::set<std::uint32_t> have;
  std::uint32_t previous = 0;
  for (const MessageInfo& m : MessageCatalogue::Messages()) {
    if (!have.empty()) {
      EXPECT_GT(m.id, previous) << "ids ascend";
    }
    previous = m.id;
    have.insert(m.id);
    EXPECT_TRUE(want.count(m.id) == 1 || m.id >= 4000) << m.id;
  }
  for (const std::uint32_t id : want) EXPECT_EQ(have.count(id), 1u) << id;
  EXPECT_EQ(msg::kMessageCount, MessageCatalogue::Messages().size());

  for (std::uint32_t absent : {50u, 999u, 1003u, 2000u, 2014u, 2999u, 3008u, 0xFFFFFFFFu}) {
    EXPECT_EQ(MessageCatalogue::Find(absent), nullptr) << absent;
  }
}

TEST(MessageCatalogue, TextsMatchByteForByte) {
  for (const Expected& e : kExpected) {
    const MessageInfo* m = MessageCatalogue::Find(e.id);
    ASSERT_NE(m, nullptr) << e.id;
    EXPECT_EQ(m->id, e.id);
    EXPECT_EQ(m->text, e.text) << e.id;
  }
  EXPECT_EQ(MessageCatalogue::Find(17)->text.back(), ' ');
  EXPECT_EQ(MessageCatalogue::Find(26)->text.back(), ' ');
  EXPECT_NE(MessageCatalogue::Find(3003)->text.find("Reply   '"), std::string_view::npos);
  EXPECT_EQ(MessageCatalogue::Find(2001)->text, "On air");
}

TEST(MessageCatalogue, TypesAndCategoriesAsEmitted) {
  using T = EventType;
  struct Case {
    std::uint32_t id;
    T type;
    std::uint16_t category;
    T alternate_type;
    std::uint16_t alternate_category;
  };
  const Case cases[] = {
      {1, T::kError, 500, T::kError, 503},
      {2, T::kError, 503, T::kError, 503},
      {8, T::kError, 503, T::kWarning, 502},
      {11, T::kWarning, 503, T::kWarning, 503},
      {12, T::kError, 500, T::kError, 500},
      {24, T::kError, 502, T::kError, 502},
      {29, T::kError, 504, T::kError, 504},
      {36, T::kSuccess, 504, T::kSuccess, 504},
      {38, T::kInformation, 504, T::kInformation, 504},
      {43, T::kError, 502, T::kInformation, 502},
      {46, T::kWarning, 0, T::kWarning, 0},
      {47, T::kError, 0, T::kError, 0},
      {49, T::kError, 501, T::kError, 501},
      {1000, T::kError, 503, T::kError, 503},
      {1001, T::kError, 503, T::kError, 503},
      {1002, T::kError, 503, T::kError, 503},
      {2001, T::kSuccess, 0, T::kSuccess, 0},
      {2003, T::kSuccess, 500, T::kSuccess, 500},
      {2007, T::kSuccess, 0, T::kSuccess, 0},
      {2010, T::kSuccess, 501, T::kSuccess, 501},
      {2013, T::kSuccess, 502, T::kSuccess, 502},
      {3000, T::kInformation, 0, T::kInformation, 0},
      {3006, T::kError, 502, T::kWarning, 502},
      {3007, T::kWarning, 0, T::kWarning, 0},
  };
  for (const Case& c : cases) {
    const MessageInfo* m = MessageCatalogue::Find(c.id);
    ASSERT_NE(m, nullptr) << c.id;
    EXPECT_EQ(m->type, c.type) << c.id;
    EXPECT_EQ(m->category, c.category) << c.id;
    EXPECT_EQ(m->alternate_type, c.alternate_type) << c.id;
    EXPECT_EQ(m->alternate_category, c.alternate_category) << c.id;
    EXPECT_TRUE(m->emitted) << c.id;
  }
  std::set<std::uint32_t> silent;
  for (const MessageInfo& m : MessageCatalogue::Messages()) {
    if (!m.emitted) silent.insert(m.id);
  }
  EXPECT_EQ(silent, (std::set<std::uint32_t>{0, 17, 25, 30}));

  std::map<std::uint16_t, std::string_view> categories;
  for (const CategoryInfo& c : MessageCatalogue::Categories()) categories[c.category] = c.name;
  EXPECT_EQ(categories.size(), 6u);
  for (std::uint16_t c : std::initializer_list<std::uint16_t>{0, 500, 501, 502, 503, 504}) {
    ASSERT_NE(MessageCatalogue::FindCategory(c), nullptr) << c;
    EXPECT_FALSE(MessageCatalogue::FindCategory(c)->name.empty());
  }
}

TEST(MessageCatalogue, NamedIdsAndJournalIds) {
  EXPECT_EQ(msg::kIllegalPageNumber, 1u);
  EXPECT_EQ(msg::kCarrouselInUse, 1000u);
  EXPECT_EQ(msg::kCarrouselFull, 1002u);
  EXPECT_EQ(msg::kOnAir, 2001u);
  EXPECT_EQ(msg::kShutdownComplete, 2009u);
  EXPECT_EQ(msg::kLinkReply, 3003u);
  EXPECT_EQ(msg::kCategoryInserterCard, 504);

  // A stable 128-bit id per message: the journal and the catalogue must agree on it
  // across builds.
  EXPECT_EQ(MessageCatalogue::JournalMessageId(2001), "5e0b7c2a91d44f3c8a6d13f7000007d1");
  std::set<std::string> ids;
  std::set<std::string_view> names;
  for (const MessageInfo& m : MessageCatalogue::Messages()) {
    const std::string id = MessageCatalogue::JournalMessageId(m.id);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    ids.insert(id);
    names.insert(m.name);
  }
  EXPECT_EQ(ids.size(), MessageCatalogue::Messages().size());
  EXPECT_EQ(names.size(), MessageCatalogue::Messages().size());
}

// LOGMSG.DAT in the configuration file syntax: hexadecimal keys in [Categories] and
// [Messages], the values being the texts as they stand.
TEST(MessageTextFile, CarriesEveryTextUnderItsHexadecimalKey) {
  std::istringstream in(ReadFile(kProgramDir + "/LOGMSG.DAT"));
  std::string section;
  std::map<std::uint32_t, std::string> messages;
  std::map<std::uint32_t, std::string> categories;
  int duplicate_keys = 0;
  for (std::string line; std::getline(in, line);) {
    ASSERT_TRUE(line.empty() || line.back() != '\r');
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line;
      continue;
    }
    const auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    const std::uint32_t key =
        static_cast<std::uint32_t>(std::stoul(line.substr(0, eq), nullptr, 16));
    auto& table = section == "[Messages]" ? messages : categories;
    ASSERT_TRUE(section == "[Messages]" || section == "[Categories]") << section;
    if (!table.emplace(key, line.substr(eq + 1)).second) ++duplicate_keys;
  }
  EXPECT_EQ(duplicate_keys, 0);
  ASSERT_EQ(messages.size(), MessageCatalogue::Messages().size());
  for (const Expected& e : kExpected) EXPECT_EQ(messages[e.id], e.text) << e.id;
  EXPECT_EQ(categories.size(), 6u);
  for (std::uint32_t c : {0u, 500u, 501u, 502u, 503u, 504u}) EXPECT_FALSE(categories[c].empty());
  EXPECT_EQ(categories[500], "Repository");
}

// pagomsg.catalog: one entry per message, keyed by its journal MESSAGE_ID, with the
// placeholders turned into the argument fields of the journal entry.
TEST(JournalCatalogue, HasOneEntryPerMessageWithItsText) {
  std::istringstream in(ReadFile(kProgramDir + "/pagomsg.catalog"));
  std::map<std::string, std::string> subjects;
  std::string current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("-- ", 0) == 0) {
      current = line.substr(3);
      EXPECT_TRUE(subjects.emplace(current, "").second) << "entry twice: " << current;
    } else if (line.rfind("Subject: ", 0) == 0) {
      ASSERT_FALSE(current.empty());
      subjects[current] = line.substr(9);
    }
  }
  ASSERT_EQ(subjects.size(), MessageCatalogue::Messages().size());
  const std::regex placeholder("%([0-9])");
  for (const Expected& e : kExpected) {
    const std::string want = std::regex_replace(std::string(e.text), placeholder, "@PAGORA_ARG$1@");
    EXPECT_EQ(subjects[MessageCatalogue::JournalMessageId(e.id)], want) << e.id;
  }
  EXPECT_EQ(subjects[MessageCatalogue::JournalMessageId(2001)], "On air");
  EXPECT_EQ(subjects[MessageCatalogue::JournalMessageId(21)],
            "Could Error setting data format for serial port COM@PAGORA_ARG1@:@PAGORA_ARG2@: "
            "@PAGORA_ARG3@");
}

}  // namespace
}  // namespace pagora
