#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (display tests each on their own Xvfb).
# Extra arguments go to ctest, for example: scripts/test.sh -L settings
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export QUILLMERE_MESSAGEBOX=log
cd build
ctest --output-on-failure -j "$(nproc)" "$@"
