#include "transport/io_net_code.h"

#include <gtest/gtest.h>

namespace pagora {
namespace {

TEST(IONetCodeTest, TextsOfTheCodes) {
  const struct {
    std::uint32_t code;
    const char* text;
  } cases[] = {
      {0, "IO/Net: Ok"},
      {1, "IO/Net: Invalid object"},
      {2, "IO/Net: Unexpected object"},
      {3, "IO/Net: Network terminated"},
      {4, "IO/Net: Unknown error"},
      {9, "IO/Net: Unknown error"},
      {10, "Net: Ok"},
      {11, "Net: Already connected"},
      {18, "Net: Net reset or remote client hard close"},
      {25, "Net: Notify instance already has client"},
      {26, "Net: Unknown error code"},
      {110, "Net: Unexpected network error"},
      {209, "Net: Unknown error code"},
      {210, "IO/Net: Unknown error"},
      {0xFFFFFFFF, "IO/Net: Unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(IONetCodeText(c.code), c.text) << c.code;
}

TEST(IONetCodeTest, NetworkErrorsNestAtOffsetTen) {
  EXPECT_EQ(IONetCodeFromNetError(NetOk()), 0u);
  EXPECT_EQ(IONetCodeFromNetError(MakeNetError(NetCode::kResetOrHardClose)), 18u);
  EXPECT_EQ(IONetCodeFromNetError(MakeNetError(NetCode::kUnexpected)), 110u);
  EXPECT_EQ(IONetCodeText(IONetCodeFromNetError(MakeNetError(NetCode::kSendError))),
            "Net: Send error");
}

}  // namespace
}  // namespace pagora
