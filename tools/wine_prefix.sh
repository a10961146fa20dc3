#!/usr/bin/env bash
# start: creates (once) and boots the private Wine prefix with a persistent wineserver,
#        every output of Wine's background services sent to /dev/null, so that nothing
#        keeps the test runner's pipes open.
# stop:  ends that wineserver and every process of the prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=-all
# Wine names Unix files in the locale's charset: only UTF-8 can hold every Windows name.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=mscoree,mshtml=

case "${1:-}" in
  start)
    mkdir -p "$WINEPREFIX"
    # Fails harmlessly when this prefix's server is already running.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
    # Wine links the user's Desktop to $HOME; tests put shortcuts there, so it becomes a
    # folder of the prefix's own.
    desktop=$WINEPREFIX/drive_c/users/$(id -un)/Desktop
    if [[ -L $desktop ]]; then rm "$desktop" && mkdir "$desktop"; fi
    # No crash dialog from winedbg: a crashing test must just end.
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    # Wine's desktop process ends a few seconds after the last program that used it, and
    # starting it again costs about ten seconds (every COM apartment needs it). An idle
    # program with a message-only window keeps it alive until the prefix stops. (A named
    # virtual desktop would too, but it changes the screen size every program sees.)
    keepalive=$here/build/windows/tests/ui/desktop_keepalive.exe
    if [[ -n ${DISPLAY:-} && -f $keepalive ]]; then
      wine "$keepalive" </dev/null >/dev/null 2>&1 &
    fi
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
