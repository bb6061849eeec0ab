// Which subtitle pages belong to a link: the desk names each page's owner by its
// session, and the link knows its sessions' names, also after a workstation has gone.
#include "subtitles/newfor_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pagora {
namespace {

class NullOutput final : public SubtitleOutput {
 public:
  bool Put(const TTXTransmitPage&) override { return true; }
  void SetActive(std::uint32_t, bool) override {}
};

TEST(NewforLinkTest, ALinkNamesItsOwnSessionsOnly) {
  NullOutput output;
  SubtitleDesk desk(output);
  std::string error;
  const auto link = OpenNewforNetLink("A B", "127.0.0.1", 0, {}, desk, error);
  ASSERT_NE(link, nullptr) << error;
  struct Case {
    const char* session;
    bool link_s;
  };
  const Case cases[] = {
      {"A B", true},                      // a serial link's one session
      {"A B 127.0.0.1:4711", true},       // a workstation on TCP
      {"A B ", false},                    // no peer after the blank
      {"A B C 127.0.0.1:4711", false},    // link "A B C"'s workstation
      {"A 127.0.0.1:4711", false},        // link "A"'s
      {"A BC 127.0.0.1:4711", false},
      {"a b 127.0.0.1:4711", false},      // names are as the configuration spells them
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link->NamesSession(c.session), c.link_s) << c.session;
}

}  // namespace
}  // namespace pagora
