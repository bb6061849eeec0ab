#!/usr/bin/env bash
# Builds pagorad and runs it from its build folder with the shipped pagorad.ini
# (virtual card, local ports, the demo carousel). Extra arguments are passed to pagorad.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPAGORA_TESTS=OFF -DPAGORA_BENCH=OFF > /dev/null
cmake --build build/release --target pagorad
exec build/release/app/pagorad "$@"
