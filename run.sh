#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
#   ./run.sh               the window
#   ./run.sh --cli FILE    a job over the addresses in FILE, without a window
# Builds the "app" preset (build/app): the window and the command line, no
# tests or benchmarks. Quiet when the build succeeds; its output when not.
set -euo pipefail
cd "$(dirname "$0")"
bash tools/ensure-packages.sh

# Runs a build step with its output kept aside, and shows that output when
# the step fails.
quietly() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "keldwick: the build failed ($*)" >&2
    exit 1
  fi
  rm -f "$log"
}

quietly cmake --preset app
if [[ "${1:-}" == "--cli" ]]; then
  shift
  quietly cmake --build --preset app --target keldwick-cli
  exec build/app/src/cli/keldwick-cli "$@"
fi

quietly cmake --build --preset app --target keldwick
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "keldwick: no display found (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
  echo "  Run it from a desktop session, or under a virtual display: xvfb-run -a ./run.sh" >&2
  echo "  Or collect without a window: ./run.sh --cli FILE" >&2
  exit 2
fi
exec build/app/src/ui/keldwick "$@"
