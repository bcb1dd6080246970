#!/usr/bin/env bash
# Builds the libFuzzer harnesses into build-fuzz/ (clang, coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60) on a fixed seed, starting
# from its folder in tests/fuzz/seeds/. Exits non-zero when a harness found a crash, a hang
# (an input taking over 5 s), a leak or a sanitizer report, naming the harness and the input.
#   scripts/fuzz.sh [SECONDS]
# FUZZ_JOBS (default 4) harnesses run at once; FUZZ_ONLY="fuzz_ogg fuzz_wave" runs only those.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
jobs="${FUZZ_JOBS:-4}"
scripts/deps.sh
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$PWD")}"
if [ ! -f build-fuzz/build.ninja ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFELLBROOK_FUZZ=ON >/dev/null
fi
cmake --build build-fuzz --target fb_fuzzers

harnesses="${FUZZ_ONLY:-$(ls tests/fuzz/seeds)}"
runs="build-fuzz/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs"
# The harnesses' files (hives synced at every flush among them) on a memory file system when
# there is one.
scratch="$(mktemp -d /dev/shm/fellbrook-fuzz.XXXXXX 2>/dev/null || mktemp -d "$PWD/$runs/scratch.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# The media framework scans its plugins once, not in every run.
export GST_REGISTRY="$PWD/build-fuzz/gstreamer-registry.bin"
# Leaks that belong to the media framework's libraries, not to the harnesses (each reasoned there).
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp:print_suppressions=0"
# Dynamic TLS blocks are left to the leak checker's heap scan: the runtime's guess of their bounds
# can read an allocator header and crash it (see scripts/with-sanitizer-reports.sh).
export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QUILLMERE_MESSAGEBOX=log

run_one() {
  local name="$1" dir="$runs/$1"
  local rc=0
  mkdir -p "$dir/corpus" "$scratch/$name"
  # New inputs go to the run's own corpus; the seed folder in the tree is only read.
  TMPDIR="$scratch/$name" "build-fuzz/fuzz/$name" -seed=1 -timeout=5 -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "tests/fuzz/seeds/$name" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

start=$(date +%s)
running=0
for name in $harnesses; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
for name in $harnesses; do
  dir="$runs/$name"
  rc="$(cat "$dir/rc" 2>/dev/null || echo missing)"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)"
  if [ "$rc" = 0 ]; then
    echo "fuzz: $name: ok, ${execs:-?} inputs"
    continue
  fi
  failed=1
  artifact="$(ls "$dir"/crash-* "$dir"/timeout-* "$dir"/leak-* "$dir"/oom-* "$dir"/slow-unit-* 2>/dev/null | head -1 || true)"
  echo "fuzz: $name: FAILED (exit $rc), input: ${artifact:-none saved}; the report:"
  grep -m1 -B2 -A40 -E "^==[0-9]+==ERROR|runtime error|ALARM|deadly signal|fuzz: " "$dir/log" || tail -40 "$dir/log"
done
echo "fuzz: $(echo $harnesses | wc -w) harnesses, ${seconds} s each, $(( $(date +%s) - start )) s in all"
exit $failed
