#!/usr/bin/env bash
# Installs the Debian packages a command needs, and nothing when all are
# present.
#   tools/ensure-packages.sh          what ./run.sh needs: build the window and
#                                     the command line, show the window
#   tools/ensure-packages.sh --tests  that, and what ./test.sh adds: the tests,
#                                     benchmarks, fuzzers and virtual displays
set -euo pipefail

KELDWICK_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libcurl4-openssl-dev libpcre2-dev zlib1g-dev libxml2-dev libidn2-dev
  fonts-wqy-microhei gettext qt6-translations-l10n
)
if [[ "${1:-}" == "--tests" ]]; then
  KELDWICK_PACKAGES+=(
    clang-format libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth trayer xdotool
    python3 python3-lxml python3-cssselect openssl libssl-dev
    lintian locales ccache
  )
elif [[ $# -gt 0 ]]; then
  echo "usage: tools/ensure-packages.sh [--tests]" >&2
  exit 2
fi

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

# The tests run the programs under an English and a Chinese locale; a fresh
# machine has only the C locales.
if [[ "${1:-}" == "--tests" ]]; then
  want=()
  for l in en_US.UTF-8 zh_CN.UTF-8; do
    if ! locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}"; then
      want+=("$l")
    fi
  done
  if ((${#want[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
      echo "keldwick: these locales are missing: ${want[*]}; as root: locale-gen after adding them to /etc/locale.gen" >&2
      exit 1
    fi
    for l in "${want[@]}"; do
      if ! grep -q "^$l UTF-8" /etc/locale.gen; then
        echo "$l UTF-8" >>/etc/locale.gen
      fi
    done
    locale-gen >/dev/null
  fi
fi
