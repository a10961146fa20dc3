#!/usr/bin/env bash
# Runs a Windows test executable under Wine, in the project's private prefix.
# tools/wine_prefix.sh starts the persistent wineserver that keeps this fast.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# Wine names Unix files in the locale's charset: only UTF-8 can hold every Windows name.
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
