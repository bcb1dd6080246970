#!/usr/bin/env bash
# Runs a command on a private Xvfb server. The display number comes from Xvfb itself
# (-displayfd), so parallel tests never race for one. Without -noreset the server resets when its
# last client leaves, and a test's next child process connecting meanwhile is refused.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 ${FELLBROOK_XVFB_SCREEN:-1280x1024x24} -nolisten tcp -noreset +extension RANDR 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r display < "$fifo"
export DISPLAY=":$display"
"$@"
