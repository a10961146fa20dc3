#!/usr/bin/env bash
# Builds the development exe and runs a silent install under Wine against the test release
# host on https://localhost (port 443, so run it as root), then shows what the run left:
# the host's request log, the setup log and the install root.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

bash tools/install_deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${SETUP_JOBS:-$(nproc)}" --target OrvaneKellSetupDev

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [[ -z ${host_pid:-} ]] || kill "$host_pid" 2>/dev/null || true
  tools/wine_prefix.sh stop
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if [[ -z ${DISPLAY:-} ]]; then
  Xvfb :77 -screen 0 1280x800x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=:77
fi
tools/wine_prefix.sh start
export WINEPREFIX=$repo/build/wineprefix WINEDEBUG=-all

# A release with a one-file archive, signed with the development key.
/usr/bin/python3 - "$work" <<'PY'
import sys, zipfile
from pathlib import Path
sys.path.insert(0, "tools")
import make_release
work = Path(sys.argv[1])
archive = work / "client.zip"
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Orvane Kell.exe", b"demo client")
make_release.write_release(work / "root", archive, "2.4.0", "tests/fixtures/test-only-dev-signing-key.pem",
                           channel="patches/demo/win-x64")
PY
/usr/bin/python3 tools/release_host/release_host.py --root "$work/root" --port 443 --bind 127.0.0.1 \
  --log "$work/requests.jsonl" --ready-file "$work/ready" >/dev/null 2>&1 &
host_pid=$!
for _ in $(seq 100); do [[ -f $work/ready ]] && break; sleep 0.1; done

# A clean account's view: no earlier installation, no entry, no shortcuts.
root="$WINEPREFIX/drive_c/OrvaneKell"
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneKell'
rm -rf "$root"
wine reg delete "$key" /f >/dev/null 2>&1 || true
echo "running: OrvaneKellSetup.exe /S --feed https://localhost/patches/demo"
wine build/windows/dev/OrvaneKellSetup.exe /S --feed https://localhost/patches/demo
echo "exit code: $?"
echo
echo "requests the release host saw:"
/usr/bin/python3 -c 'import json,sys; [print("  GET", r["path"]) for r in map(json.loads, open(sys.argv[1])) if r["event"] == "request"]' "$work/requests.jsonl"
echo
echo "C:\\OrvaneKell\\setup.log:"
sed 's/^/  /' "$root/setup.log"
echo
echo "C:\\OrvaneKell:"
(cd "$root" && find . -mindepth 1 | sort | sed 's/^\./  /')
cmp -s "$root/OrvaneKellSetup.exe" build/windows/dev/OrvaneKellSetup.exe && echo "  (OrvaneKellSetup.exe is a byte-for-byte copy of the running setup)"
echo
echo "shortcuts:"
ls -l "$user_dir/Desktop/Orvane Kell.lnk" \
  "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvane Kell.lnk" | sed 's/^/  /'
echo
echo "uninstall entry:"
wine reg query "$key" | tr -d '\r' | sed '/^$/d; s/^/  /'
