#!/usr/bin/env bash
# A resource file changed after a build is in the next incremental build, and relinking the
# program with the 300 MB resource takes seconds.
set -euo pipefail
build=$1
file=$build/generated/test/changing.txt
probe=$build/tests/fb_resource_probe
for text in "first $$" "second $$"; do
  printf '%s' "$text" > "$file"
  cmake --build "$build" --target fb_resource_probe > /dev/null
  got=$("$probe")
  [ "$got" = "$text" ] || { echo "probe shows '$got', expected '$text'"; exit 1; }
done
touch "$build/generated/test/blob300.bin"
start=$(date +%s)
cmake --build "$build" --target platform_resource_tests > /dev/null
took=$(( $(date +%s) - start ))
echo "relinked the 300 MB resource in ${took} s"
[ "$took" -lt 60 ] || { echo "too slow"; exit 1; }
