#!/usr/bin/env bash
# Builds everything, runs each benchmark under its own Xvfb (scripts/with-xvfb.sh) and prints, one line
# a figure, its value against its bound in bench/bounds.txt (the median where a benchmark runs
# more than once). Exits non-zero when a figure misses its bound or a benchmark fails. Timings
# are noisy on a shared machine: not part of CI.
# Usage: scripts/bench.sh [benchmark ...]   (default: every benchmark of the bounds file)
set -uo pipefail
cd "$(dirname "$0")/.."
bounds=bench/bounds.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

trim() { local s="$*"; s="${s#"${s%%[![:space:]]*}"}"; printf '%s' "${s%"${s##*[![:space:]]}"}"; }

# The bounds' lines without comments, fields trimmed, joined by tabs.
rows=()
while IFS='|' read -r name screen runs figure bound words; do
  name=$(trim "$name")
  [[ -z "$name" || "$name" == \#* ]] && continue
  rows+=("$name"$'\t'"$(trim "$screen")"$'\t'"$(trim "$runs")"$'\t'"$(trim "$figure")"$'\t'"$(trim "$bound")"$'\t'"$(trim "$words")")
done < "$bounds"

wanted=("$@")
chosen() {
  [[ ${#wanted[@]} -eq 0 ]] && return 0
  local w
  for w in "${wanted[@]}"; do [[ "$w" == "$1" ]] && return 0; done
  return 1
}

# Everything: the benchmarks run the renderer and read the generated assets.
scripts/build.sh > "$out/build.log" 2>&1 || { tail -30 "$out/build.log" >&2; exit 2; }

# Runs a benchmark runs times on a screen, once for all its figures: outputs in $out/<name>.<screen>.<run>.
declare -A done_runs
run() {
  local name=$1 screen=$2 runs=$3 exe=build/bin/$1
  local key="$name.$screen" i
  [[ -n "${done_runs[$key]:-}" ]] && return "${done_runs[$key]}"
  for ((i = 1; i <= runs; ++i)); do
    if ! FELLBROOK_XVFB_SCREEN=$screen scripts/with-xvfb.sh "$exe" > "$out/$key.$i" 2> "$out/$key.$i.err"; then
      echo "$name ($screen): run $i failed:" >&2
      tail -5 "$out/$key.$i.err" >&2
      done_runs[$key]=1
      return 1
    fi
  done
  done_runs[$key]=0
}

# The figure of each run: the first number after the start of the last line beginning with figure.
figures() {
  local key=$1 runs=$2 figure=$3 i
  for ((i = 1; i <= runs; ++i)); do
    awk -v f="$figure" '{ s = $0; sub(/^[ \t]+/, "", s); if (index(s, f) == 1) last = substr(s, length(f) + 1) }
      END { if (match(last, /-?[0-9]+(\.[0-9]+)?/)) print substr(last, RSTART, RLENGTH) }' "$out/$key.$i"
  done
}

status=0
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for row in "${rows[@]}"; do
  IFS=$'\t' read -r name screen runs figure bound words <<< "$row"
  chosen "$name" || continue
  if ! run "$name" "$screen" "$runs"; then
    printf '%-20s %-13s %-32s FAILED   (bound %s) %s\n' "$name" "$screen" "$figure" "$bound" "$words"
    status=1
    continue
  fi
  mapfile -t values < <(figures "$name.$screen" "$runs" "$figure")
  if [[ ${#values[@]} -ne $runs ]]; then
    printf '%-20s %-13s %-32s MISSING  (bound %s) %s\n' "$name" "$screen" "$figure" "$bound" "$words"
    status=1
    continue
  fi
  median=$(printf '%s\n' "${values[@]}" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}')
  all=$(IFS=' '; echo "${values[*]}")
  if [[ "$bound" == none ]]; then
    verdict="--"
  elif awk -v v="$median" -v b="$bound" 'BEGIN {exit !(v <= b)}'; then
    verdict="ok"
  else
    verdict="MISSES"
    status=1
  fi
  printf '%-20s %-13s %-32s %-8s <= %-6s %-6s (runs: %s) %s\n' "$name" "$screen" "$figure" "$median" "$bound" "$verdict" \
    "$all" "$words"
done
exit $status
