// The invariant check of the fuzz bodies: a broken invariant aborts, which libFuzzer
// reports as a crash and a replaying unit test as a death of the test program.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace pagora::fuzz {

inline void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace pagora::fuzz
