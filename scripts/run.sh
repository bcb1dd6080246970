#!/usr/bin/env bash
# Installs what is needed, builds, installs and starts the screensaver on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
renderer="build/bin/Fellbrook 3D Screensaver.exe"
if [ ! -x "$renderer" ]; then
  echo "The renderer is not built yet."
  exit 1
fi
scripts/install.sh
exec "$(scripts/install.sh --print-renderer)" "$@"
