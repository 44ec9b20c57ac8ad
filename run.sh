#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
#   ./run.sh               the window
#   ./run.sh --cli FILE    a job over the addresses in FILE, without a window
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-packages.sh

cmake --preset default >/dev/null
if [[ "${1:-}" == "--cli" ]]; then
  shift
  cmake --build --preset default --target keldwick-cli >/dev/null
  exec build/default/src/cli/keldwick-cli "$@"
fi

if [[ ! -f src/ui/CMakeLists.txt ]]; then
  echo "keldwick: the window is not built yet; use ./run.sh --cli FILE" >&2
  exit 2
fi
cmake --build --preset default --target keldwick >/dev/null
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "keldwick: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "  Run it from a desktop session, or under a virtual display: xvfb-run -a ./run.sh" >&2
  echo "  Or collect without a window: ./run.sh --cli FILE" >&2
  exit 2
fi
exec build/default/src/ui/keldwick "$@"
