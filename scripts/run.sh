#!/usr/bin/env bash
# Installs what is needed, builds, installs and starts the screensaver file on the current
# display: with /s (the screensaver: it starts the renderer and waits for it), or with the
# arguments given (/c: the settings). /w starts the renderer as the animated wallpaper, which
# the screensaver file has no switch for.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
if [ ! -x "build/bin/Fellbrook 3D Screensaver.scr" ] || [ ! -x "build/bin/Fellbrook 3D Screensaver.exe" ]; then
  echo "The programs are not built yet."
  exit 1
fi
scripts/install.sh
if [ "${1:-}" = "/w" ]; then
  exec "$(scripts/install.sh --print-renderer)" "$@"
fi
if [ $# -eq 0 ]; then
  set -- /s
fi
exec "$(scripts/install.sh --print-screensaver)" "$@"
