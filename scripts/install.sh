#!/usr/bin/env bash
# Puts both programs where they expect each other under the maker-wide root and writes what an
# installer writes: "AppPath", "InstallLocation", the interface language from the user's locale
# (when none is set yet) and two application entries, the screensaver and its settings; lists
# the screensaver for the desktop's screensaver daemons: a line of ~/.xscreensaver's "programs"
# and an entry under applications/screensavers. Running it again changes nothing.
# With --print-renderer or --print-screensaver, prints that installed program's path only.
# The programs come from the build tree FELLBROOK_BUILD_DIR (build/ unless set), so a test of
# the sanitizer tree installs that tree's programs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FELLBROOK_BUILD_DIR:-build}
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
for built in "Fellbrook 3D Screensaver.exe" "Fellbrook 3D Screensaver.scr" fellbrook-reg; do
  if [ ! -x "$build/bin/$built" ]; then
    echo "install.sh: $build/bin/$built is not built: run scripts/build.sh first" >&2
    exit 1
  fi
done
mkdir -p "$app_dir" "$system_dir"
install -m 755 "$build/bin/Fellbrook 3D Screensaver.exe" "$app_dir/"
install -m 755 "$build/bin/Fellbrook 3D Screensaver.scr" "$system_dir/"
# The overlay wallpaper's desktop picture lies beside the renderer.
background=$build/generated/assets/Background.bmp
if [ -f "$background" ]; then install -m 644 "$background" "$app_dir/Background.bmp"; fi
reg=$build/bin/fellbrook-reg
settings='HKLM\Software\Quillmere\Fellbrook 3D Screensaver'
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

applications="$data_home/applications"
mkdir -p "$applications"
# The Exec line is quoted by the registry layer, as the autostart entries are.
write_entry() {
  local folder=$1 file=$2 name=$3 switch=$4 comment=$5 extra=${6:-} exec
  exec=$(QUILLMERE_ROOT="$root" "$reg" execline "\"C:\\Windows\\System32\\Fellbrook 3D Screensaver.scr\" $switch")
  mkdir -p "$folder"
  # StartupWMClass is the class every window of both programs carries in WM_CLASS.
  printf '[Desktop Entry]\nType=Application\nName=%s\nComment=%s\nExec=%s\nTerminal=false\nCategories=Screensaver;\nStartupWMClass=Fellbrook\n%s' \
    "$name" "$comment" "$exec" "$extra" >"$folder/.$file.tmp"
  mv "$folder/.$file.tmp" "$folder/$file"
}
write_entry "$applications" fellbrook-screensaver.desktop "Fellbrook 3D Screensaver" /s "Starts the screensaver"
write_entry "$applications" fellbrook-screensaver-settings.desktop "Fellbrook 3D Screensaver Settings" /c \
  "Opens the screensaver's settings"
# The xfce4 and MATE screensavers list the entries of this folder; menus show none of them.
write_entry "$applications/screensavers" fellbrook-3d-screensaver.desktop "Fellbrook 3D Screensaver" /s \
  "A 3D landscape with a river, a waterfall and a train" $'NoDisplay=true\n'

# The screensaver as one line of XScreenSaver's "programs" resource: a label, then the command
# for sh (single quotes, so that the resource file's backslash escapes never meet it). The line
# is added after the user's own; a line naming the same command, enabled or disabled ("-"),
# counts as ours and stays as it is. Without the resource, the file gets it (or is made with it).
merge_xscreensaver_programs() {
  local file=$1 command=$2
  local line="  \"Fellbrook 3D Screensaver\"  $command"
  if [ -f "$file" ] && grep -qF -- "$command" "$file"; then return 0; fi
  local tmp
  tmp=$(mktemp "$file.XXXXXX")
  if [ -f "$file" ] && grep -q '^programs:' "$file"; then
    # The resource runs on while its lines end in a backslash; its last entry gets one more line.
    awk -v entry="$line" '
      function close_resource(last) {
        if (last ~ /^programs:[ \t]*$/) print last "\t\\"
        else if (last ~ /\\n[ \t]*$/) print last "\\"
        else print last "\\n\\"
        print entry " \\n"
      }
      state == 0 && /^programs:/ { state = 1 }
      state == 1 {
        if ($0 ~ /\\$/) { print; next }
        close_resource($0); state = 2; next
      }
      { print }
      END { if (state == 1) print entry " \\n" }
    ' "$file" >"$tmp"
  else
    if [ -f "$file" ]; then
      cat "$file" >"$tmp"
      [ -z "$(tail -c 1 "$file")" ] || echo >>"$tmp"
    fi
    printf 'programs:\t\\\n%s \\n\n' "$line" >>"$tmp"
  fi
  if [ -f "$file" ]; then chmod --reference="$file" "$tmp"; else chmod 644 "$tmp"; fi
  mv "$tmp" "$file"
}

case "$screensaver" in
  *\\* | *$'\n'*)
    echo "install.sh: $screensaver cannot be named in ~/.xscreensaver (a backslash or line break in it)" >&2 ;;
  *)
    quoted=\'${screensaver//\'/\'\"\'\"\'}\'
    merge_xscreensaver_programs "$HOME/.xscreensaver" "$quoted /s" ;;
esac
echo "Installed under $root"
