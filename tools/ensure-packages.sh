#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the window need,
# and nothing when all are present. Sourced by run.sh and test.sh.
set -euo pipefail

KELDWICK_PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format
  qt6-base-dev libcurl4-openssl-dev libpcre2-dev zlib1g-dev libssl-dev
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  fonts-wqy-microhei xvfb xauth trayer xdotool
  python3
)

missing=()
for p in "${KELDWICK_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "keldwick: these Debian packages are missing: ${missing[*]}" >&2
    echo "keldwick: install them as root with:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "keldwick: installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
