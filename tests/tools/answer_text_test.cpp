#include "tools/pagoctl/answer_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace pagora {
namespace {

TEST(ConnectFailureTextTest, SaysWhatAUserCanActOn) {
  struct Case {
    NetError error;
    int system_error;
    const char* expected;
  };
  const Case cases[] = {
      {MakeNetError(NetCode::kConnectError), ECONNREFUSED,
       "cannot connect to ttx:5010: connection refused (is pagorad running? is the port right?)"},
      {MakeNetError(NetCode::kConnectTimeout), ETIMEDOUT,
       "cannot connect to ttx:5010: no answer within 3000 ms (is the host up? does a firewall "
       "drop the connection?)"},
      {MakeNetError(NetCode::kConnectError), EHOSTUNREACH,
       "cannot connect to ttx:5010: no route to ttx (No route to host)"},
      {MakeNetError(NetCode::kInvalidHostAddress), 0,
       "cannot connect to ttx:5010: no such host, nor an IPv4 address: ttx"},
      {MakeNetError(NetCode::kConnectError), EACCES,
       "cannot connect to ttx:5010: Permission denied"},
      {MakeNetError(NetCode::kNoResources), 0, "cannot connect to ttx:5010: Net: No more resources available"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectFailureText(c.error, c.system_error, "ttx", 5010, 3000), c.expected);
  }
}

}  // namespace
}  // namespace pagora
