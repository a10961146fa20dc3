#!/usr/bin/env bash
# The publisher's rehearsal on one machine, before a release goes live: nginx serves SITE
# on https://localhost with the development certificate (tools/serve_site.py), and EXE, an
# exe built for the release host "localhost" that trusts the publisher's key and the
# development roots, installs from it under Wine as a player's would:
#   1. silently into a folder of its own (--dir), then
#   2. silently where a player's goes (no --dir): the shortcuts, the uninstall entry, and
#   3. the silent uninstall, through its temporary copy in %TEMP%.
# It judges each step by what the setup leaves (the setup log, the files, the registry), since
# the exe's exit code is 0 whatever the outcome. Everything it starts (nginx, the Wine
# prefix's server, Xvfb when DISPLAY is unset) it stops again, whatever happens.
#
# Usage: bash tools/rehearse.sh SITE EXE [VERSION]
# Port 443 is taken in a network namespace of the rehearsal's own (unshare -n), so it runs
# as root (through sudo when started by another user); the Wine prefix is
# build/rehearsal-wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; }
if [[ ${1:-} == --help || ${1:-} == -h ]]; then usage; exit 0; fi
if [[ $# -lt 2 ]]; then usage >&2; exit 2; fi
site=$(realpath "$1")
exe=$(realpath "$2")
[[ -d $site ]] || { echo "$1: not a folder; give the site folder publish.py release wrote" >&2; exit 1; }
[[ -f $exe ]] || { echo "$2: no such file; give the exe built for the rehearsal" >&2; exit 1; }
version=${3:-$(/usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$site/patches/platform/win-x64/latest.json")}

if [[ ${REHEARSAL_INSIDE:-} != 1 ]]; then
  # A network namespace needs root: through sudo when not root already.
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  exec "${sudo_cmd[@]}" env REHEARSAL_INSIDE=1 DISPLAY="${DISPLAY:-}" unshare -n bash "$0" "$site" "$exe" "$version"
fi
ip link set lo up

export WINEPREFIX=$here/build/rehearsal-wine
work=$here/build/rehearsal-nginx
mkdir -p "$work"
server= xvfb=
stop_all() {
  [[ -z $server ]] || { kill -TERM "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; }
  WINEPREFIX=$WINEPREFIX bash "$here/tools/wine_prefix.sh" stop
  [[ -z $xvfb ]] || { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null || true; }
}
trap stop_all EXIT
failed() { echo "rehearsal FAILED: $*" >&2; exit 1; }

if [[ -z ${DISPLAY:-} ]]; then
  # Wine's desktop process serves COM and the shell links even without a window.
  display=:$((150 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=$display
fi

/usr/bin/python3 "$here/tools/serve_site.py" "$site" --work "$work" >/dev/null &
server=$!
for _ in $(seq 50); do [[ -s $work/nginx.pid ]] && break; sleep 0.1; done
[[ -s $work/nginx.pid ]] || failed "nginx did not start: $(cat "$work/error.log" 2>/dev/null)"
bash "$here/tools/wine_prefix.sh" start
drive_c=$WINEPREFIX/drive_c
user_folder=$drive_c/users/$(id -un)
run() { bash "$here/tools/wine_run.sh" "$@" </dev/null >/dev/null 2>&1; }
last_line() { tail -n 1 "$1" 2>/dev/null | cut -d' ' -f2-; }

echo "1. silent install into C:\\Rehearsal (--dir)"
rm -rf "$drive_c/Rehearsal"
run "$exe" /S --dir 'C:\Rehearsal' || failed "the exe ended with $? (a silent run ends with 0 whatever the outcome)"
[[ $(last_line "$drive_c/Rehearsal/setup.log") == "installed $version" ]] ||
  failed "C:\\Rehearsal\\setup.log ends with \"$(last_line "$drive_c/Rehearsal/setup.log")\"; nginx answered:
$(cat "$work/access.log")"
echo "   installed $version: $(find "$drive_c/Rehearsal/Orvane Kell" -type f | wc -l) files"

echo "2. silent install where a player's goes (C:\\OrvaneKell)"
run "$exe" /S || failed "the exe ended with $?"
root=$drive_c/OrvaneKell
[[ $(last_line "$root/setup.log") == "installed $version" ]] ||
  failed "C:\\OrvaneKell\\setup.log ends with \"$(last_line "$root/setup.log")\""
for shortcut in "$user_folder/Desktop/Orvane Kell.lnk" \
                "$user_folder/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvane Kell.lnk"; do
  [[ -f $shortcut ]] || failed "no shortcut $shortcut"
done
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell'
run reg query "$entry" /v DisplayVersion || failed "no uninstall entry $entry"
echo "   installed $version with both shortcuts and the uninstall entry"

echo "3. silent uninstall (through its copy in %TEMP%)"
run "$root/OrvaneKellSetup.exe" --uninstall /S || failed "the uninstall ended with $?"
for _ in $(seq 120); do [[ -e $root ]] || break; sleep 0.5; done
[[ ! -e $root ]] || failed "C:\\OrvaneKell is still there"
! run reg query "$entry" || failed "the uninstall entry is still there"
[[ ! -e "$user_folder/Desktop/Orvane Kell.lnk" ]] || failed "the desktop shortcut is still there"
echo "   removed; the temporary copy stays in %TEMP%: $(cd "$user_folder" && find . -name 'OrvaneKellUninstall-*.exe' | head -1)"

echo "rehearsal passed: version $version from $site installs with and without --dir and uninstalls"
