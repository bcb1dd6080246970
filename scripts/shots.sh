#!/usr/bin/env bash
# A contact sheet of the look: installs the built programs under a private root, then the installed
# renderer draws every camera of the landscape once, in testing mode at 1280 x 720 on its own
# Xvfb, held 14 s along its forward run (QUILLMERE_SHOT) after 8 s of scene time, so the fades,
# particles and the train have settled as in a normal run. Writes OUT/<camera>.png for each,
# OUT/contact.png (6 x 4, labelled) and, with --against OLD (an earlier OUT), OUT/compare.png:
# each camera's old and new picture side by side. Runs as many renderers at once as there are
# cores over two (SHOTS_JOBS overrides), each rasterizing on two threads; SHOTS_ONLY="CAMERA ..."
# draws only the cameras it names.
# Usage: scripts/shots.sh [OUT] [--against OLD]   (OUT defaults to build/shots)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out="" against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --against) against=${2:?--against needs a folder}; shift 2 ;;
    -*) echo "usage: scripts/shots.sh [OUT] [--against OLD]" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
out=${out:-build/shots}
if [ -n "$against" ] && [ ! -d "$against" ]; then echo "shots.sh: $against is no folder" >&2; exit 2; fi
if ! /usr/bin/python3 -c 'import PIL' 2>/dev/null; then
  echo "shots.sh: the contact sheet needs python3-pil (scripts/deps.sh installs it)" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ -z "$against" ] || against=$(cd "$against" && pwd)

readonly scene_seconds=8 path_seconds=14
work=$(mktemp -d "${TMPDIR:-/tmp}/fellbrook-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One installed root; each renderer gets a copy of it, as its log, registry and single-instance
# lock are the root's and the runtime folder's.
template=$work/template
mkdir -p "$template/home" "$template/data"
install_env=(env HOME="$template/home" XDG_DATA_HOME="$template/data" QUILLMERE_ROOT="$template/quillmere")
"${install_env[@]}" scripts/install.sh >/dev/null
renderer_in_template=$("${install_env[@]}" scripts/install.sh --print-renderer)
renderer_path=${renderer_in_template#"$template/quillmere/"}
reg=${FELLBROOK_BUILD_DIR:-build}/bin/fellbrook-reg
settings='HKLM\Software\Quillmere\Fellbrook 3D Screensaver'
QUILLMERE_ROOT="$template/quillmere" "$reg" add "$settings" /v GraphicsQuality /d '2: 4' /f >/dev/null
QUILLMERE_ROOT="$template/quillmere" "$reg" add 'HKLM\Software\Quillmere' /v DisableAnalytics /d 1 /f >/dev/null
printf '[general]\ndrivers = null\n' >"$template/alsoft.conf"

# Draws one picture in a copy of the template: run NAME [CAMERA]; without a camera the renderer
# loads the landscape, lists its shots in its camera trace (NAME/cameras.txt) and ends.
run() {
  local name=$1 camera=${2:-} dir=$work/$1
  cp -a "$template" "$dir"
  mkdir -p "$dir/run" "$dir/cwd"
  chmod 700 "$dir/run"
  local args=(/TESTINGMODE=0,0,0) shot=(QUILLMERE_CAMERA_TRACE="$dir/cameras.txt")
  if [ -n "$camera" ]; then
    args=("/TESTINGMODE=1,$scene_seconds,1")
    shot=(QUILLMERE_SHOT="$camera,$path_seconds")
  fi
  (cd "$dir/cwd" && env HOME="$dir/home" XDG_DATA_HOME="$dir/data" QUILLMERE_ROOT="$dir/quillmere" \
    XDG_RUNTIME_DIR="$dir/run" QUILLMERE_MESSAGEBOX=log ALSOFT_CONF="$dir/alsoft.conf" LP_NUM_THREADS=2 \
    FELLBROOK_XVFB_SCREEN=1280x720x24 "${shot[@]}" \
    "$repo/scripts/with-xvfb.sh" "$dir/quillmere/$renderer_path" "${args[@]}") >"$dir/output.txt" 2>&1
}
log_of() { echo "$work/$1/quillmere/drive_c/Windows/System32/Fellbrook.log"; }

run list || { cat "$work/list/output.txt" >&2; exit 1; }
read -r -a cameras < <(sed -n 's/^shots: //p' "$work/list/cameras.txt" | tail -1)
if [ ${#cameras[@]} -eq 0 ]; then echo "shots.sh: the renderer listed no shots" >&2; exit 1; fi
if [ -n "${SHOTS_ONLY:-}" ]; then
  wanted=()
  for camera in $SHOTS_ONLY; do
    if printf '%s\n' "${cameras[@]}" | grep -qx "$camera"; then wanted+=("$camera")
    else echo "shots.sh: no camera $camera among the renderer's shots" >&2; exit 2; fi
  done
  cameras=("${wanted[@]}")
fi

jobs=${SHOTS_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
export -f run log_of
export work template renderer_path scene_seconds path_seconds repo=$PWD
start=$SECONDS
printf '%s\n' "${cameras[@]}" | xargs -P "$jobs" -I{} bash -c 'run "shot-$1" "$1"' _ {} || true

failed=0
for camera in "${cameras[@]}"; do
  dir=$work/shot-$camera
  if ! grep -q "Camera held: $camera " "$(log_of "shot-$camera")" 2>/dev/null || [ ! -f "$dir/cwd/Fellbrook01.jpg" ]; then
    echo "shots.sh: no picture of $camera:" >&2
    tail -5 "$dir/output.txt" >&2 || true
    failed=1
    continue
  fi
  cp "$dir/cwd/Fellbrook01.jpg" "$work/$camera.jpg"
done
[ $failed -eq 0 ] || exit 1

/usr/bin/python3 scripts/contact-sheet.py "$work" "$out" ${against:+--against "$against"} -- "${cameras[@]}"
echo "shots.sh: ${#cameras[@]} cameras in $((SECONDS - start)) s on $jobs renderers at once: $out"
