#!/usr/bin/env bash
# Puts both programs where they expect each other under the maker-wide root and writes what an
# installer writes: "AppPath", "InstallLocation", the interface language from the user's locale
# (when none is set yet) and three application entries: the screensaver, its settings and the
# wallpaper. For XScreenSaver it installs a launcher whose path has no blanks
# (~/.local/libexec/fellbrook/fellbrook-screensaver, carrying the root) and names it in one line
# of ~/.xscreensaver's "programs", in place of any line of ours already there. Running it again
# changes nothing.
# With --print-renderer or --print-screensaver, prints that installed program's path only.
# With --uninstall, removes all of that again (programs, entries, the launcher, our programs
# line, the wallpaper's autostart entry) and keeps the settings and the log; --uninstall --purge
# removes the whole root as well.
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
renderer="$app_dir/Fellbrook 3D Screensaver.exe"
launcher="$HOME/.local/libexec/fellbrook/fellbrook-screensaver"
applications="$data_home/applications"
entries=(fellbrook-screensaver.desktop fellbrook-screensaver-settings.desktop fellbrook-wallpaper.desktop)
autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart/quillmere-run-QuillmereAnimatedWallpaper.desktop"
reg=$build/bin/fellbrook-reg
settings='HKLM\Software\Quillmere\Fellbrook 3D Screensaver'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fellbrook 3D Screensaver_is1'

mode=install
case "${1:-}" in
  --print-renderer) echo "$renderer"; exit 0 ;;
  --print-screensaver) echo "$screensaver"; exit 0 ;;
  --uninstall)
    mode=uninstall
    case "${2:-}" in
      "") purge=false ;;
      --purge) purge=true ;;
      *) echo "install.sh: --uninstall takes only --purge" >&2; exit 2 ;;
    esac ;;
  "") ;;
  *) echo "usage: install.sh [--print-renderer | --print-screensaver | --uninstall [--purge]]" >&2; exit 2 ;;
esac

# One line of XScreenSaver's "programs" resource per program: a label, then the command, which
# the daemon splits at blanks and tabs (its settings tool wraps long lines at them). Ours is the
# line labelled "Fellbrook 3D Screensaver", or one whose command starts our launcher or names our
# screensaver file (as an earlier install wrote it, wrapped or not). With a line given, the first
# of ours becomes it (keeping a "-" that disabled it) or it is added after the others; without
# one, ours go. Other lines of ours go too, and "selected" keeps pointing at the same program.
# The file changes only when its text does.
edit_xscreensaver_programs() {
  local file=$1 line=$2
  [ -f "$file" ] || [ -n "$line" ] || return 0
  local tmp
  tmp=$(mktemp "$file.XXXXXX")
  if [ -f "$file" ]; then cat "$file" >"$tmp"; fi
  awk -v entry="$line" '
    function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
    function body(s) { s = trim(s); if (s ~ /\\$/) s = trim(substr(s, 1, length(s) - 1)); return s }
    function unended(s) { sub(/[ \t]*\\$/, "", s); sub(/[ \t]+$/, "", s); return s }
    function ends_entry(s) { return body(s) ~ /\\n$/ }
    function ours(text,   t) {
      t = text; gsub(/[ \t]+/, " ", t); t = trim(t)
      sub(/^- ?/, "", t); sub(/^[A-Za-z0-9_-]+: ?/, "", t)
      return t ~ /^"Fellbrook 3D Screensaver"/ || t ~ /fellbrook\/fellbrook-screensaver( |\\n|$)/ ||
             index(t, "Fellbrook 3D Screensaver.scr") > 0
    }
    function emit(text) { text_out[++out] = text }
    { line[++n] = $0 }
    END {
      for (i = 1; i <= n && !start; i++) if (line[i] ~ /^programs:/) start = i
      if (!start) {
        for (i = 1; i <= n; i++) print line[i]
        if (entry != "") printf "programs:\t\\\n%s \\n\n", entry
        exit
      }
      for (stop = start; stop < n && line[stop] ~ /\\$/; stop++) {}
      selected = -1
      for (i = 1; i <= n; i++) if (line[i] ~ /^selected:[ \t]*-?[0-9]+[ \t]*$/) {
        selected_at = i; s = line[i]; sub(/^selected:[ \t]*/, "", s); selected = s + 0
      }
      # The resource as groups of physical lines, one program each; blank continuation lines
      # after the last one are a group of their own.
      head = line[start]; sub(/^programs:/, "", head)
      groups = 0; open = 0
      for (i = start; i <= stop; i++) {
        text = (i == start) ? head : line[i]
        if (i == start && body(text) == "") continue
        if (!open) {
          groups++
          if (body(text) == "") { blank[groups] = 1; member[groups, ++size[groups]] = text; continue }
          open = 1
        }
        member[groups, ++size[groups]] = text
        joined[groups] = joined[groups] " " body(text)
        if (ends_entry(text)) open = 0
      }
      # Ours in place of the first of ours; every program keeps its place in the list.
      index_in = 0; index_out = 0; mine = -1; new_selected = selected; to_mine = 0
      for (g = 1; g <= groups; g++) {
        program = !blank[g] && body(joined[g]) != "\\n"
        if (program && ours(joined[g])) {
          if (entry != "" && mine < 0) {
            mine = index_out++
            if (trim(joined[g]) ~ /^-/) { mined = entry; sub(/^ */, "  - ", mined); emit(mined " \\n") }
            else emit(entry " \\n")
          }
          if (selected == index_in) to_mine = 1
          index_in++
          continue
        }
        for (k = 1; k <= size[g]; k++) emit(member[g, k])
        if (program) { if (selected == index_in) new_selected = index_out; index_in++; index_out++ }
      }
      if (entry != "" && mine < 0) {
        mine = index_out
        for (at = out; at > 0 && body(text_out[at]) == ""; at--) {}
        for (k = out; k > at; k--) text_out[k + 1] = text_out[k]
        out++
        text_out[at + 1] = entry " \\n"
        if (at > 0 && !ends_entry(text_out[at])) text_out[at] = unended(text_out[at]) " \\n"
      }
      if (to_mine) new_selected = mine
      # Every line of the resource continues into the next but its last.
      for (k = 1; k <= out; k++) {
        t = text_out[k]
        if (k == out) t = unended(t)
        else if (t !~ /\\$/) t = t "\\"
        text_out[k] = t
      }
      for (i = 1; i <= n; i++) {
        if (i == selected_at) {
          if (new_selected >= 0) { s = line[i]; sub(/-?[0-9]+[ \t]*$/, new_selected, s); print s }
        } else if (i == start) {
          if (out == 0) print "programs:"
          else if (body(head) == "" && head ~ /\\$/) print line[i]
          else print "programs:\t\\"
          for (k = 1; k <= out; k++) print text_out[k]
        } else if (i < start || i > stop) print line[i]
      }
    }
' "$tmp" >"$tmp.new"
  if [ -f "$file" ] && cmp -s "$file" "$tmp.new"; then
    rm -f "$tmp" "$tmp.new"
    return 0
  fi
  if [ -f "$file" ]; then chmod --reference="$file" "$tmp.new"; else chmod 644 "$tmp.new"; fi
  rm -f "$tmp"
  mv "$tmp.new" "$file"
}

# A value for the launcher's template: inside single quotes, a quote is '\''.
template_value() {
  local q="'\\''"
  printf '%s' "${1//\'/$q}"
}

if [ "$mode" = uninstall ]; then
  edit_xscreensaver_programs "$HOME/.xscreensaver" ""
  rm -f "$launcher"
  rmdir "$(dirname "$launcher")" "$HOME/.local/libexec" 2>/dev/null || true
  for entry in "${entries[@]}"; do rm -f "$applications/$entry"; done
  rm -f "$applications/screensavers/fellbrook-3d-screensaver.desktop"
  rmdir "$applications/screensavers" 2>/dev/null || true
  if [ -f "$autostart" ] && grep -q '^X-Quillmere-Run-Value=QuillmereAnimatedWallpaper$' "$autostart"; then
    rm -f "$autostart"
  fi
  if [ "$purge" = true ]; then
    rm -rf "$root"
    echo "Removed, with its settings, from $root"
    exit 0
  fi
  rm -f "$renderer" "$app_dir/Background.bmp" "$screensaver"
  rmdir "$app_dir" 2>/dev/null || true
  if [ -x "$reg" ]; then
    QUILLMERE_ROOT="$root" "$reg" delete "$settings" /v AppPath /f >/dev/null 2>&1 || true
    QUILLMERE_ROOT="$root" "$reg" delete "$uninstall_key" /f >/dev/null 2>&1 || true
    QUILLMERE_ROOT="$root" "$reg" delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' \
      /v QuillmereAnimatedWallpaper /f >/dev/null 2>&1 || true
  fi
  echo "Removed from $root; the settings and the log stay (--uninstall --purge removes them)"
  exit 0
fi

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
QUILLMERE_ROOT="$root" "$reg" add "$settings" /v AppPath /d 'C:\Program Files\Fellbrook 3D Screensaver' /f >/dev/null
QUILLMERE_ROOT="$root" "$reg" add "$uninstall_key" \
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

mkdir -p "$applications"
# The Exec line is quoted by the registry layer, as the autostart entries are, and carries a
# custom root.
write_entry() {
  local file=$1 name=$2 command=$3 comment=$4 categories=$5 exec
  exec=$(QUILLMERE_ROOT="$root" "$reg" execline "$command")
  # StartupWMClass is the class every window of both programs carries in WM_CLASS.
  printf '[Desktop Entry]\nType=Application\nName=%s\nComment=%s\nExec=%s\nTerminal=false\nCategories=%s\nStartupWMClass=Fellbrook\n' \
    "$name" "$comment" "$exec" "$categories" >"$applications/.$file.tmp"
  mv "$applications/.$file.tmp" "$applications/$file"
}
scr='"C:\Windows\System32\Fellbrook 3D Screensaver.scr"'
exe='"C:\Program Files\Fellbrook 3D Screensaver\Fellbrook 3D Screensaver.exe"'
# No category of screensavers: MATE would offer these as screensavers it cannot run.
write_entry "${entries[0]}" "Fellbrook 3D Screensaver" "$scr /s" "Starts the screensaver" "Graphics;3DGraphics;"
write_entry "${entries[1]}" "Fellbrook 3D Screensaver Settings" "$scr /c" "Opens the screensaver's settings" \
  "Settings;DesktopSettings;"
write_entry "${entries[2]}" "Fellbrook 3D Wallpaper" "$exe /w" "Shows the landscape as the desktop's wallpaper" \
  "Graphics;3DGraphics;"
# An earlier install's entry for MATE's screensaver, which runs none from a user's folder.
rm -f "$applications/screensavers/fellbrook-3d-screensaver.desktop"
rmdir "$applications/screensavers" 2>/dev/null || true

# The launcher carries the root unless it is the one the programs find by themselves.
if [ "$root" = "$HOME/.local/share/quillmere" ]; then carried=; else carried=$root; fi
mkdir -p "$(dirname "$launcher")"
script=$(<packaging/fellbrook-screensaver.in)
script=${script//@SCREENSAVER@/"$(template_value "$screensaver")"}
script=${script//@QUILLMERE_ROOT@/"$(template_value "$carried")"}
printf '%s\n' "$script" >"$launcher.tmp"
chmod 755 "$launcher.tmp"
mv "$launcher.tmp" "$launcher"

# The daemon runs a command without shell characters as it is and anything else through sh.
case "$launcher" in
  *[!A-Za-z0-9._/+@,:-]*)
    echo "install.sh: $launcher cannot be named in ~/.xscreensaver (a blank or a shell character in it)" >&2
    edit_xscreensaver_programs "$HOME/.xscreensaver" "" ;;
  *)
    edit_xscreensaver_programs "$HOME/.xscreensaver" "  \"Fellbrook 3D Screensaver\"  $launcher -root"
    # Wayland compositors with the layer shell start it from their idle daemon.
    echo "On sway, start the screensaver after 5 idle minutes with: swayidle -w timeout 300 '$launcher /s'" ;;
esac
echo "Installed under $root"
