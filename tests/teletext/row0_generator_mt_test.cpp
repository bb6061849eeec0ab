// The generator thread renders headers while the main thread compiles new formats and
// languages: every rendered text must be a complete rendering of one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "teletext/row0_generator.h"

namespace pagora {
namespace {

std::string Padded(std::string s) {
  s.resize(32, ' ');
  return s;
}

TEST(Row0GeneratorMtTest, RenderingDuringCompilesGivesWholeTexts) {
  Row0Generator gen;
  ASSERT_TRUE(gen.SetFormat("A%ppp %nnn"));
  const DateTime may(2024, 5, 7, 17, 34, 23);
  const std::set<std::string> allowed = {Padded("A139 May"), Padded("A139 Maj"), Padded("B17:34")};
  // While a compile holds the lock, Render hands out the text it rendered last.
  (void)gen.Render(may, 0x139);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> renders{0};
  std::thread generator([&] {
    while (!stop.load()) {
      const Row0Generator::Text text = gen.Render(may, 0x139);
      if (allowed.count(std::string(text.begin(), text.end())) == 0) bad.fetch_add(1);
      renders.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(gen.SetLanguage(i % 3 == 0 ? "Danish" : "English"));
    EXPECT_TRUE(gen.SetFormat(i % 2 == 0 ? "B%hh:%mm" : "A%ppp %nnn"));
  }
  // Let the generator render at least once after the last change.
  const int seen = renders.load();
  while (renders.load() < seen + 2) std::this_thread::yield();
  stop.store(true);
  generator.join();
  EXPECT_EQ(bad.load(), 0);
  const Row0Generator::Text last = gen.Render(may, 0x139);
  EXPECT_EQ(std::string(last.begin(), last.end()), Padded("A139 May"));
}

}  // namespace
}  // namespace pagora
