#!/usr/bin/env bash
# Puts both programs where they expect each other under the maker-wide root and writes what an
# installer writes: "AppPath", "InstallLocation", the interface language from the user's locale
# (when none is set yet) and two application entries, the screensaver and its settings.
# With --print-renderer or --print-screensaver, prints that installed program's path only.
set -euo pipefail
cd "$(dirname "$0")/.."
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
default_root="$data_home/quillmere"
root=${QUILLMERE_ROOT:-$default_root}
app_dir="$root/drive_c/Program Files/Fellbrook 3D Screensaver"
system_dir="$root/drive_c/Windows/System32"
screensaver="$system_dir/Fellbrook 3D Screensaver.scr"
case "${1:-}" in
  --print-renderer) echo "$app_dir/Fellbrook 3D Screensaver.exe"; exit 0 ;;
  --print-screensaver) echo "$screensaver"; exit 0 ;;
esac
mkdir -p "$app_dir" "$system_dir"
for program in "Fellbrook 3D Screensaver.exe:$app_dir" "Fellbrook 3D Screensaver.scr:$system_dir"; do
  name=${program%%:*}
  dest=${program#*:}
  [ -f "build/bin/$name" ] && install -m 755 "build/bin/$name" "$dest/$name"
done
# The overlay wallpaper's desktop picture lies beside the renderer.
background=build/generated/assets/Background.bmp
if [ -f "$background" ]; then install -m 644 "$background" "$app_dir/Background.bmp"; fi
reg=build/bin/fellbrook-reg
settings='HKLM\Software\Quillmere\Fellbrook 3D Screensaver'
if [ -x "$reg" ]; then
  QUILLMERE_ROOT="$root" "$reg" add "$settings" /v AppPath /d 'C:\Program Files\Fellbrook 3D Screensaver' /f >/dev/null
  QUILLMERE_ROOT="$root" "$reg" add \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fellbrook 3D Screensaver_is1' \
    /v InstallLocation /d 'C:\Program Files\Fellbrook 3D Screensaver\' /f >/dev/null
  # The installer's language choice, from the user's locale as the installer would offer it.
  if ! QUILLMERE_ROOT="$root" "$reg" query "$settings" /v Language >/dev/null 2>&1; then
    locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}
    case "${locale:0:2}" in
      de|fr|ru) language=${locale:0:2} ;;
      *) language=en ;;
    esac
    QUILLMERE_ROOT="$root" "$reg" add "$settings" /v Language /d "3: $language" /f >/dev/null
  fi
fi

if [ -f "$screensaver" ] && [ -x "$reg" ]; then
  applications="$data_home/applications"
  mkdir -p "$applications"
  # The Exec line is quoted by the registry layer, as the autostart entries are.
  write_entry() {
    local file=$1 name=$2 switch=$3 comment=$4 exec
    exec=$(QUILLMERE_ROOT="$root" "$reg" execline "\"C:\\Windows\\System32\\Fellbrook 3D Screensaver.scr\" $switch")
    printf '[Desktop Entry]\nType=Application\nName=%s\nComment=%s\nExec=%s\nTerminal=false\nCategories=Screensaver;\n' \
      "$name" "$comment" "$exec" >"$applications/.$file.tmp"
    mv "$applications/.$file.tmp" "$applications/$file"
  }
  write_entry fellbrook-screensaver.desktop "Fellbrook 3D Screensaver" /s "Starts the screensaver"
  write_entry fellbrook-screensaver-settings.desktop "Fellbrook 3D Screensaver Settings" /c \
    "Opens the screensaver's settings"
fi
echo "Installed under $root"
