#!/usr/bin/env bash
# Installs the Debian packages that building (run) or testing (test) needs and that
# are missing, and says which. Usage: scripts/install-deps.sh run|test
set -euo pipefail

# libsystemd-dev: service notifications through sd_notify (the build falls back to its
# own sender without it); dpkg-dev: the package's library dependencies (cpack -G DEB);
# cpp-httplib, nlohmann-json and libpng: the monitor and its page pictures.
packages=(cmake ninja-build g++ pkg-config libcli11-dev libsystemd-dev dpkg-dev
          libcpp-httplib-dev nlohmann-json3-dev libpng-dev)
if [ "${1:-run}" = "test" ]; then
  # The independent decoders and checkers: libzvbi, ffmpeg, Chromium for the monitor's
  # page, the Prometheus text parser, lintian for the Debian package.
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev
             libzvbi-dev ffmpeg chromium python3-prometheus-client lintian)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
