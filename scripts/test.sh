#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test (display tests each on their own Xvfb).
# Extra arguments go to ctest, for example: scripts/test.sh -L settings
# --sanitize first: the same in build-asan/, built with the address and undefined-behaviour
# sanitizers; a sanitizer report from any process of a test fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=build-asan
fi
scripts/deps.sh
if [ "$build" = build ]; then
  scripts/build.sh
else
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFELLBROOK_SANITIZE=address,undefined
  fi
  cmake --build "$build"
fi
export QUILLMERE_MESSAGEBOX=log
jobs=$(nproc)
# Instrumented programs run several times slower, and some tests time a process's own steps
# (a second for a closing renderer to let go): half the cores leave them room.
if [ "$build" != build ]; then jobs=$(( (jobs + 1) / 2 )); fi
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
