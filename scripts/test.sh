#!/usr/bin/env bash
# Builds everything and runs every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and each
# fuzz target for a short bounded time. An optimised Release build of the whole tree
# (tests and benchmarks included) is compiled too: the optimiser brings warnings of its
# own, and warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
# Line tables (-g1) are all the sanitizers' reports need, and compile faster than -g.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPAGORA_WERROR=ON \
  -DPAGORA_SANITIZE=address,undefined -DPAGORA_BENCH=OFF > /dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 300

echo "== ThreadSanitizer build (threaded tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DPAGORA_WERROR=ON \
  -DPAGORA_SANITIZE=thread -DPAGORA_BENCH=OFF > /dev/null
cmake --build build/tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -j "$jobs" -L threaded --output-on-failure --timeout 300 \
  --no-tests=ignore

echo "== Release build of everything, benchmarks included (compile only)"
cmake -S . -B build/release-all -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAGORA_WERROR=ON \
  -DPAGORA_TESTS=ON -DPAGORA_BENCH=ON > /dev/null
cmake --build build/release-all -j "$jobs"

echo "== Debian package from the Release build, checked by lintian"
rm -f build/release-all/pagora_*.deb
(cd build/release-all && cpack -G DEB > cpack.log 2>&1) || { cat build/release-all/cpack.log; exit 1; }
# Errors fail the run; warnings are shown (docs/service.md says which may remain).
lintian_status=0
lintian --fail-on error --tag-display-limit 0 build/release-all/pagora_*.deb \
  > build/release-all/lintian.log 2>&1 || lintian_status=$?
grep -v 'running with root privileges' build/release-all/lintian.log || true
[ "$lintian_status" -eq 0 ] || { echo "lintian: the package has errors"; exit 1; }

if [ -d tests/fuzz ]; then
  echo "== Fuzz targets (bounded runs)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPAGORA_FUZZ=ON -DPAGORA_FUZZ_TIME=15 -DPAGORA_BENCH=OFF > /dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzz_all
  ctest --test-dir build/fuzz -L fuzz -j "$jobs" --output-on-failure --timeout 300
fi
