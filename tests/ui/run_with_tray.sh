#!/usr/bin/env bash
# Runs a test program under a virtual X display (1024 x 768) whose
# notification area is trayer, then stops trayer. Usage: run_with_tray.sh PROGRAM [ARGS...]
set -euo pipefail
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash -c '
  trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
    >/dev/null 2>&1 &
  tray=$!
  status=0
  "$@" || status=$?
  kill "$tray" 2>/dev/null || true
  wait "$tray" 2>/dev/null || true
  exit "$status"
' run_with_tray "$@"
