#!/usr/bin/env bash
# Puts both programs where they expect each other under the maker-wide root and writes the
# values an installer writes. With --print-renderer, prints the installed renderer's path only.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${QUILLMERE_ROOT:-${XDG_DATA_HOME:-$HOME/.local/share}/quillmere}
app_dir="$root/drive_c/Program Files/Fellbrook 3D Screensaver"
system_dir="$root/drive_c/Windows/System32"
if [ "${1:-}" = "--print-renderer" ]; then
  echo "$app_dir/Fellbrook 3D Screensaver.exe"
  exit 0
fi
mkdir -p "$app_dir" "$system_dir"
for program in "Fellbrook 3D Screensaver.exe:$app_dir" "Fellbrook 3D Screensaver.scr:$system_dir"; do
  name=${program%%:*}
  dest=${program#*:}
  [ -f "build/bin/$name" ] && install -m 755 "build/bin/$name" "$dest/$name"
done
# The values an installer writes: the settings key's "AppPath" and the uninstall entry's
# "InstallLocation", both naming the folder as the programs see it.
reg=build/bin/fellbrook-reg
if [ -x "$reg" ]; then
  QUILLMERE_ROOT="$root" "$reg" add 'HKLM\Software\Quillmere\Fellbrook 3D Screensaver' /v AppPath \
    /d 'C:\Program Files\Fellbrook 3D Screensaver' /f >/dev/null
  QUILLMERE_ROOT="$root" "$reg" add \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fellbrook 3D Screensaver_is1' \
    /v InstallLocation /d 'C:\Program Files\Fellbrook 3D Screensaver\' /f >/dev/null
fi
echo "Installed under $root"
