// The secrets of a test's user database: a fixed password key, and "secret" as the
// password of the default users unless the test names another.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "access/access_secrets.h"

namespace pagora::test_support {

inline AccessSecrets TestSecrets(std::string initial_password = "secret") {
  AccessSecrets secrets;
  constexpr std::string_view kKey = "12345678";
  std::copy(kKey.begin(), kKey.end(), secrets.password_key.begin());
  secrets.initial_password = std::move(initial_password);
  return secrets;
}

}  // namespace pagora::test_support
